#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lintra {

// A node whose child links disagree (one of first and last child set, not the other), or a
// derivation without a tree where one is needed; the message names the node or derivation.
class InvalidTreeNode : public std::logic_error {
 public:
  explicit InvalidTreeNode(const std::string& message) : std::logic_error(message) {}
};

// Process-wide node numbering, never reset: ids stay unique across derivations and copies for
// the whole run (graph exports and scripts tell nodes apart by them). The first id is 1.
std::int32_t nextTreeNodeId();

template <typename T>
class Tree;

// Node of a derivation tree. A node owns its children; the sibling, parent and child links are
// views into the same tree. Links are changed only by the tree operations below, so a tree is
// always consistent.
template <typename T>
class TreeNode {
 public:
  // A detached node: depth 0, sibling index 0, a fresh id.
  explicit TreeNode(T data) : data_(std::move(data)), id_(nextTreeNodeId()) {}
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  T& data() { return data_; }
  const T& data() const { return data_; }

  TreeNode* parent() { return parent_; }
  const TreeNode* parent() const { return parent_; }
  TreeNode* nextSibling() { return next_; }
  const TreeNode* nextSibling() const { return next_; }
  TreeNode* previousSibling() { return previous_; }
  const TreeNode* previousSibling() const { return previous_; }
  TreeNode* firstChild() { return first_child_; }
  const TreeNode* firstChild() const { return first_child_; }
  TreeNode* lastChild() { return last_child_; }
  const TreeNode* lastChild() const { return last_child_; }

  std::int32_t id() const { return id_; }
  std::int32_t depth() const { return depth_; }
  // 0 for a first child, previous sibling's index + 1 otherwise.
  std::int32_t siblingIndex() const { return sibling_index_; }
  std::int32_t childCount() const { return static_cast<std::int32_t>(children_.size()); }
  bool isLeaf() const { return first_child_ == nullptr; }

  // Links a new node holding `data` after the last child and returns it.
  TreeNode& appendChild(const T& data) {
    checkLinks();
    return link(std::make_unique<TreeNode>(data));
  }
  TreeNode& appendChild(T&& data) {
    checkLinks();
    return link(std::make_unique<TreeNode>(std::move(data)));
  }

  void appendChildren(const std::vector<T>& data) {
    if (children_.empty()) children_.reserve(data.size());
    for (const T& d : data) appendChild(d);
  }
  // Moves the values into the new children (the derivation's hot path: no copies).
  void appendChildren(std::vector<T>&& data) {
    if (children_.empty()) children_.reserve(data.size());
    for (T& d : data) appendChild(std::move(d));
  }

  // Deep copy of this subtree as a detached tree. Nodes are copied in pre-order, each with a
  // fresh id; depths and sibling indexes are those of the copy's own position (the top node has
  // depth 0).
  std::unique_ptr<TreeNode> cloneSubtree() const {
    auto top = std::make_unique<TreeNode>(data_);
    // Walked through the links rather than by recursion: a grammar that relabels a shape into
    // itself makes chains as deep as the step cap, far deeper than the stack allows.
    TreeNode* to = top.get();
    const TreeNode* from = this;
    while (true) {
      if (from->first_child_ != nullptr) {
        from = from->first_child_;
        to = &to->appendChild(from->data_);
        continue;
      }
      while (from != this && from->next_ == nullptr) {
        from = from->parent_;
        to = to->parent_;
      }
      if (from == this) break;
      from = from->next_;
      to = &to->parent_->appendChild(from->data_);
    }
    return top;
  }

  // Number of nodes in this subtree, this node included.
  std::int32_t sizeOfSubtree() const {
    std::int32_t size = 1;
    for (const TreeNode* n = nextInSubtree(this); n != nullptr; n = n->nextInSubtree(this)) {
      ++size;
    }
    return size;
  }

  // The node after this one in pre-order, staying within the subtree of `top`; null after the
  // last. Lets callers walk subtrees of any depth without recursion.
  const TreeNode* nextInSubtree(const TreeNode* top) const {
    if (first_child_ != nullptr) return first_child_;
    const TreeNode* n = this;
    while (n != top && n->next_ == nullptr) n = n->parent_;
    return n == top ? nullptr : n->next_;
  }

  // Frees the descendants one by one from a work list: destroying them through the owning
  // pointers would recurse once per level.
  ~TreeNode() {
    std::vector<std::unique_ptr<TreeNode>> pending = std::move(children_);
    while (!pending.empty()) {
      std::unique_ptr<TreeNode> node = std::move(pending.back());
      pending.pop_back();
      for (auto& child : node->children_) pending.push_back(std::move(child));
      node->children_.clear();
    }
  }

 private:
  friend class Tree<T>;

  void checkLinks() const {
    if ((first_child_ == nullptr) != (last_child_ == nullptr)) {
      throw InvalidTreeNode("tree node " + std::to_string(id_) + ": its " +
                            (first_child_ == nullptr ? "last" : "first") +
                            " child is set, its other end is not");
    }
  }

  TreeNode& link(std::unique_ptr<TreeNode> child) {
    child->parent_ = this;
    child->depth_ = depth_ + 1;
    if (last_child_ != nullptr) {
      last_child_->next_ = child.get();
      child->previous_ = last_child_;
      child->sibling_index_ = last_child_->sibling_index_ + 1;
    } else {
      first_child_ = child.get();
    }
    last_child_ = child.get();
    children_.push_back(std::move(child));
    return *last_child_;
  }

  T data_;
  TreeNode* parent_ = nullptr;
  TreeNode* next_ = nullptr;
  TreeNode* previous_ = nullptr;
  TreeNode* first_child_ = nullptr;
  TreeNode* last_child_ = nullptr;
  std::vector<std::unique_ptr<TreeNode>> children_;  // owns first_child_ .. last_child_
  std::int32_t id_ = 0;
  std::int32_t depth_ = 0;
  std::int32_t sibling_index_ = 0;
};

// A rooted tree framed by two sentinel nodes: head is the root's previous sibling and feet its
// next sibling, so traversals that climb out of the root stop on feet (the end position).
template <typename T>
class Tree {
 public:
  explicit Tree(const T& root_data)
      : head_(std::make_unique<TreeNode<T>>(T())),
        feet_(std::make_unique<TreeNode<T>>(T())),
        root_(std::make_unique<TreeNode<T>>(root_data)) {
    linkSentinels();
  }
  // Deep copy of the subtree under `root` (new node ids).
  explicit Tree(const TreeNode<T>& root)
      : head_(std::make_unique<TreeNode<T>>(T())),
        feet_(std::make_unique<TreeNode<T>>(T())),
        root_(root.cloneSubtree()) {
    linkSentinels();
  }
  Tree(const Tree& other) : Tree(other.root()) {}
  Tree& operator=(const Tree&) = delete;

  TreeNode<T>& root() { return *root_; }
  const TreeNode<T>& root() const { return *root_; }
  TreeNode<T>& head() { return *head_; }
  const TreeNode<T>& head() const { return *head_; }
  TreeNode<T>& feet() { return *feet_; }
  const TreeNode<T>& feet() const { return *feet_; }

 private:
  void linkSentinels() {
    head_->next_ = root_.get();
    root_->previous_ = head_.get();
    root_->next_ = feet_.get();
    feet_->previous_ = root_.get();
  }

  // Declared so that the root's subtree is destroyed before the sentinels.
  std::unique_ptr<TreeNode<T>> head_;
  std::unique_ptr<TreeNode<T>> feet_;
  std::unique_ptr<TreeNode<T>> root_;
};

// Descends first children from `node` to the deepest one.
template <typename Node>
Node* deepestFirstDescendant(Node* node) {
  while (node->firstChild() != nullptr) node = node->firstChild();
  return node;
}

// Post-order traversal (children before their parent, left to right). `Node` is TreeNode<T> or
// const TreeNode<T>. The end position is the tree's feet sentinel.
template <typename Node>
class PostOrderIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::remove_const_t<Node>;
  using difference_type = std::ptrdiff_t;
  using pointer = Node*;
  using reference = Node&;

  PostOrderIterator() = default;
  explicit PostOrderIterator(Node* node) : node_(node) {}

  Node& operator*() const { return *node_; }
  Node* operator->() const { return node_; }
  Node* node() const { return node_; }

  PostOrderIterator& operator++() {
    node_ = node_->nextSibling() != nullptr ? deepestFirstDescendant(node_->nextSibling())
                                            : node_->parent();
    return *this;
  }
  PostOrderIterator operator++(int) {
    PostOrderIterator before = *this;
    ++*this;
    return before;
  }

  bool operator==(const PostOrderIterator& other) const { return node_ == other.node_; }

 protected:
  Node* node_ = nullptr;
};

// Leaves left to right. When the leaf under the iterator has been expanded since the iterator
// reached it, the next step goes to the first of its new leaves, so a derivation can expand
// leaves while it walks them and continues depth-first into the shapes just created.
template <typename Node>
class LeafIterator : public PostOrderIterator<Node> {
 public:
  using PostOrderIterator<Node>::PostOrderIterator;

  LeafIterator& operator++() {
    Node* n = this->node_;
    if (n->firstChild() != nullptr) {
      this->node_ = deepestFirstDescendant(n);
      return *this;
    }
    Node* p = n;
    do {
      p = p->nextSibling() != nullptr ? deepestFirstDescendant(p->nextSibling()) : p->parent();
    } while (p != nullptr && p->firstChild() != nullptr);
    this->node_ = p;
    return *this;
  }
  LeafIterator operator++(int) {
    LeafIterator before = *this;
    ++*this;
    return before;
  }
};

}  // namespace lintra
