/*
 * Flattens a derivation tree into pixel boxes that know their class, floor, column and parent
 * node, and carries that description to JSON and back, to a label image, to measurements and to an
 * SVG drawing. describeFacade first marks which tree nodes act as floors or columns, then walks
 * the leaves, gathering bands and ancestors as it goes, and sorts the bands once all leaves are
 * in. Elements refer to bands and nodes by position in their vectors, with -1 for none, so
 * reordering a vector means renumbering its users. The readers check those positions before
 * handing out a description, and the measures work on the painted labels as well as on the boxes.
 */
#include "app/facade_elements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "grammar/grammar2d.h"
#include "grammar/pixel_coordinates.h"
#include "grammar/rule2d.h"
#include "grammar/shape2d.h"

namespace lintra {

namespace {

// 2: the tree's inner nodes in one table, elements naming their parent node; 1: a whole path of
// ancestors in every element.
constexpr int kElementsVersion = 2;

QString qtext(const std::string& s) { return QString::fromStdString(s); }

// The rectangle cv::rectangle fills between two corners (both included), clipped to `size`.
cv::Rect filledRect(const cv::Point& a, const cv::Point& b, cv::Size size) {
  // cv::Rect leaves out its second corner, so 1 is added to keep the last column and row: corners
  // (2,3) and (5,7) give x 2, y 3, width 4, height 5. The min and max accept the two opposite
  // corners in either order.
  const cv::Rect r(cv::Point(std::min(a.x, b.x), std::min(a.y, b.y)),
                   cv::Point(std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1));
  // A box wholly outside the image becomes an empty rectangle, not one with a negative size.
  return r & cv::Rect(cv::Point(0, 0), size);
}

// True when `node`'s siblings and it tile their parent along `axis`: two or more children,
// each spanning the parent across the other axis.
bool isCutAlong(const ShapeNode& node, Axis axis) {
  const ShapeNode* parent = node.parent();
  // The root and an only child are not cuts: nothing was divided to make them.
  if (parent == nullptr || parent->childCount() < 2) return false;
  const Scope2D& p = parent->data().scope;
  for (const ShapeNode* c = parent->firstChild(); c != nullptr; c = c->nextSibling()) {
    const Scope2D& s = c->data().scope;
    // The cross extents are compared exactly, without tolerance, so children have to carry their
    // parent's own position and size on that axis. The answer is the same for all siblings.
    const bool spans = axis == Axis::Y ? s.x() == p.x() && s.width() == p.width()
                                       : s.y() == p.y() && s.height() == p.height();
    if (!spans) return false;
  }
  return true;
}

// Gives the node's extent along `axis` in whole pixels.
ElementBand bandOf(const ShapeNode& node, Axis axis, int image_height) {
  const Scope2D& s = node.data().scope;
  if (axis == Axis::X) {
    const int start = static_cast<int>(s.x());
    // The length comes from the truncated ends, not from a truncated width, so that neighbours
    // meet without gap or overlap. With x 10.6 and width 5.6 the band starts at 10 and has length
    // 6, and a neighbour starting at 16.2 begins at 16.
    return {start, static_cast<int>(s.x() + s.width()) - start};
  }
  // The upper edge in the image is the far end of the scope, y + height, because grammar y runs
  // opposite to pixel rows.
  const int top = static_cast<int>(pixelRowFromGrammarY(s.y() + s.height(), image_height));
  const int bottom = static_cast<int>(pixelRowFromGrammarY(s.y(), image_height));
  return {top, bottom - top};
}

// Which nodes stand for a floor or a column. A floor is a band cut along y that is itself cut
// along x somewhere below (into bays, windows) and holds no smaller such band: the upper
// storeys of a façade hold floors but are none, a window cut from its window column is no
// floor. Columns likewise with the axes swapped.
class Structure {
 public:
  explicit Structure(const Shape2D& derivation) {
    for (const ShapeNode& node : derivation) {  // children before their parent
      Facts f;
      f.cutX = isCutAlong(node, Axis::X);
      f.cutY = isCutAlong(node, Axis::Y);
      for (const ShapeNode* c = node.firstChild(); c != nullptr; c = c->nextSibling()) {
        // The lookup throws when a child has no entry yet, so this depends on the traversal order
        // noted above.
        const Facts& cf = facts_.at(c);
        // The "below" flags cover the whole subtree without the node itself, by joining each
        // child's own flag with what the child has gathered.
        f.cutXBelow = f.cutXBelow || cf.cutX || cf.cutXBelow;
        f.cutYBelow = f.cutYBelow || cf.cutY || cf.cutYBelow;
        f.floorBelow = f.floorBelow || cf.floor || cf.floorBelow;
        f.columnBelow = f.columnBelow || cf.column || cf.columnBelow;
      }
      // Take a façade cut along y into a ground floor and an upper part, the upper part cut along
      // y into two storeys, and these and the ground floor cut along x into bays. The ground floor
      // and both storeys have cutY and cutXBelow and become floors; the upper part has both flags
      // too, but floorBelow rules it out. Floors therefore never nest, and a path from leaf to
      // root meets at most one.
      f.floor = f.cutY && f.cutXBelow && !f.floorBelow;
      f.column = f.cutX && f.cutYBelow && !f.columnBelow;
      facts_[&node] = f;
    }
  }

  // The floor (axis Y) or column (axis X) `leaf` lies in: itself or its nearest such ancestor.
  const ShapeNode* bandNode(const ShapeNode& leaf, Axis axis) const {
    for (const ShapeNode* n = &leaf; n != nullptr; n = n->parent()) {
      const Facts& f = facts_.at(n);
      if (axis == Axis::Y ? f.floor : f.column) return n;
    }
    // The leaf belongs to no floor or column, and the caller then assigns no band.
    return nullptr;
  }

 private:
  struct Facts {
    bool cutX = false, cutY = false;
    bool cutXBelow = false, cutYBelow = false;
    bool floor = false, column = false;
    bool floorBelow = false, columnBelow = false;
  };
  // Keyed by node address, so the derivation must outlive this object and keep its nodes in place.
  std::unordered_map<const ShapeNode*, Facts> facts_;
};

// The rule that made `node`'s children: the rule for its symbol whose application to the
// node's shape gives the same symbols and boxes. Nodes keep no record of their rule, and a
// scripted rule is not run again (it may read the tree); empty when none matches.
std::string ruleOf(const ShapeNode& node,
                   const Grammar2D& grammar,
                   const std::multimap<int, std::size_t>& rules_by_lhs) {
  // Rules with the same left side are tried in the order they were inserted, which is their order
  // in the grammar. If several would give the same children, the first one is named.
  const auto [first, last] = rules_by_lhs.equal_range(node.data().bs.id);
  for (auto it = first; it != last; ++it) {
    const Rule2D& rule = grammar.rule(it->second);
    if (rule.containsScript()) continue;
    // The grammar is const here, so a copy of the rule is applied, and to a probe node, so that
    // its children can be set beside the real ones.
    Rule2D copy(rule);
    ShapeNode probe(node.data());
    try {
      copy.apply(probe);
    } catch (const std::exception&) {
      // A rule that cannot be applied to this shape is just not the one sought; the search goes on
      // with the next.
      continue;
    }
    if (probe.childCount() != node.childCount()) continue;
    bool same = true;
    // The child counts are equal by now, so both lists end together. Children are compared in
    // order, and their scopes exactly.
    for (const ShapeNode *a = probe.firstChild(), *b = node.firstChild(); a && b && same;
         a = a->nextSibling(), b = b->nextSibling()) {
      same = a->data().bs.id == b->data().bs.id && a->data().scope == b->data().scope;
    }
    if (same) return rule.name();
  }
  return {};
}

// Index of `band` in `bands`, appending it when new.
int bandIndex(std::vector<ElementBand>& bands, const ElementBand& band) {
  // Bands are matched by value, not by tree node: two nodes in different parts of the tree with
  // equal bands share one floor or column. The index returned is provisional until sortBands has
  // run.
  const auto it = std::find(bands.begin(), bands.end(), band);
  if (it != bands.end()) return static_cast<int>(it - bands.begin());
  bands.push_back(band);
  return static_cast<int>(bands.size()) - 1;
}

// Sorts `bands` with `before` and renumbers the elements' indexes through `index`.
template <typename Before, typename Index>
void sortBands(std::vector<ElementBand>& bands,
               std::vector<FacadeElement>& elements,
               Before before,
               Index index) {
  // A permutation is sorted, not the bands themselves, since the old positions are needed to
  // translate the elements. `order` gives the old index at each new place and `renumber` is its
  // inverse: for starts 30, 10, 20 in rising order, `order` is 1, 2, 0 and `renumber` is 2, 0, 1,
  // so an element with index 0 gets 2.
  std::vector<int> order(bands.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return before(bands[a], bands[b]); });
  std::vector<int> renumber(bands.size());
  std::vector<ElementBand> sorted;
  for (std::size_t i = 0; i < order.size(); ++i) {
    renumber[order[i]] = static_cast<int>(i);
    sorted.push_back(bands[order[i]]);
  }
  bands = std::move(sorted);
  for (FacadeElement& e : elements) {
    int& i = index(e);
    // Negative means the element has no band, and stays as it is.
    if (i >= 0) i = renumber[i];
  }
}

QJsonArray boxJson(const cv::Rect& r) { return QJsonArray{r.x, r.y, r.width, r.height}; }

// `start` is the key for a band's first pixel, "y" for floors and "x" for columns; bandsFromJson
// has to be given the same one.
QJsonArray bandsJson(const std::vector<ElementBand>& bands, const char* start) {
  QJsonArray array;
  for (const ElementBand& b : bands)
    array.append(QJsonObject{{start, b.start}, {"size", b.length}});
  return array;
}

QString hexColour(const Color& c) { return QString::fromStdString(hexRgb(c)); }

Color colourFromHex(const QString& text) {
  bool ok = false;
  const unsigned v = text.mid(1).toUInt(&ok, 16);
  // The length test is needed besides the number test, as "#fff" parses as a number too. An empty
  // text fails at the parse.
  if (!ok || text.size() != 7 || !text.startsWith('#'))
    throw std::runtime_error("colour '" + text.toStdString() + "' is not #rrggbb");
  // The casts keep the low 8 bits of each shift: "#ff8000" gives 255, 128, 0.
  return Color(static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v));
}

// Reads a required key. `is` is the type test to pass, such as &QJsonValue::isString; an absent
// key yields an undefined value, which fails each of these tests, so absence and a wrong type end
// in the same error. Optional keys are read with value() and a default instead.
QJsonValue need(const QJsonObject& o, const char* key, bool (QJsonValue::*is)() const) {
  const QJsonValue v = o.value(key);
  if (!(v.*is)()) throw std::runtime_error(std::string("key '") + key + "' missing or mistyped");
  return v;
}

cv::Rect boxFromJson(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  if (a.size() != 4) throw std::runtime_error("key 'box' is not [x, y, width, height]");
  return {a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()};
}

// A missing or mistyped array gives no bands, after which fromJson accepts no element index but
// -1.
std::vector<ElementBand> bandsFromJson(const QJsonValue& v, const char* start) {
  std::vector<ElementBand> bands;
  for (const QJsonValue& b : v.toArray()) {
    bands.push_back({b.toObject().value(start).toInt(), b.toObject().value("size").toInt()});
  }
  return bands;
}

// Nodes listed parents first, so that a path followed up the table always ends at the root.
std::vector<ElementNode> nodesFromJson(const QJsonValue& v) {
  std::vector<ElementNode> nodes;
  for (const QJsonValue& item : v.toArray()) {
    const QJsonObject o = item.toObject();
    // Only the symbol is required; without the others the node has symbol id -1, an empty rule and
    // no parent.
    ElementNode n{need(o, "symbol", &QJsonValue::isString).toString().toStdString(),
                  o.value("symbol_id").toInt(-1),
                  o.value("rule").toString().toStdString(),
                  o.value("parent").toInt(-1)};
    const int id = static_cast<int>(nodes.size());
    // The id repeats the node's position. Parents and elements refer to nodes by position, so a
    // table that was reordered or had entries removed must be refused here.
    if (o.value("id").toInt(-1) != id) {
      throw std::runtime_error("node " + std::to_string(id) + " has id " +
                               std::to_string(o.value("id").toInt(-1)));
    }
    // Node 3, for example, may name -1, 0, 1 or 2. Node 0 can only have -1.
    if (n.parent < -1 || n.parent >= id) {
      throw std::runtime_error("node " + std::to_string(id) + " has parent " +
                               std::to_string(n.parent) + ", not an earlier node");
    }
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// The node table of a first-version file, whose elements each carry their whole path: equal
// ancestries (same symbols and rules from the root down) become the same nodes.
class PathTable {
 public:
  explicit PathTable(std::vector<ElementNode>& nodes) : nodes_(nodes) {}

  // The last node of `path` (a list of ancestors from the root down), -1 for an empty one.
  int add(const QJsonValue& path) {
    int parent = -1;
    for (const QJsonValue& a : path.toArray()) {
      const QJsonObject o = a.toObject();
      ElementNode n{o.value("symbol").toString().toStdString(),
                    o.value("id").toInt(-1),
                    o.value("rule").toString().toStdString(),
                    parent};
      // The parent's index is part of the key, so the same symbol under different parents stays
      // two nodes. The paths A, B and A, C give A as 0, B as 1 and C as 2, both with parent 0; a
      // second A, B finds 1 again. The tuple holds copies of the strings, so `n` can still be
      // moved into the table below.
      auto key = std::tuple(n.parent, n.symbol, n.symbolId, n.rule);
      // The size before the push is the index the node will get. For a known key the stored index
      // stays untouched.
      const auto [it, added] = index_.try_emplace(std::move(key), static_cast<int>(nodes_.size()));
      if (added) nodes_.push_back(std::move(n));
      parent = it->second;
    }
    return parent;
  }

 private:
  // Refers to the caller's vector, which must outlive the table and be extended only through it,
  // or the stored indexes no longer fit.
  std::vector<ElementNode>& nodes_;
  std::map<std::tuple<int, std::string, int, std::string>, int> index_;
};

FacadeMeasures::Spread spreadOf(const std::vector<double>& values) {
  FacadeMeasures::Spread s;
  s.count = static_cast<int>(values.size());
  // Without values there is nothing to divide by; the count of 0 tells the reader that mean and
  // deviation carry no information.
  if (values.empty()) return s;
  for (double v : values) s.mean += v;
  s.mean /= static_cast<double>(values.size());
  double squares = 0.0;
  for (double v : values) squares += (v - s.mean) * (v - s.mean);
  // The deviation is that of the whole set, divided by n and not n - 1: 2 and 4 give mean 3 and
  // deviation 1, and a single value gives 0.
  s.stddev = std::sqrt(squares / static_cast<double>(values.size()));
  return s;
}

QJsonObject spreadJson(const FacadeMeasures::Spread& s) {
  return QJsonObject{{"mean", s.mean}, {"stddev", s.stddev}, {"count", s.count}};
}

// Gaps between horizontally neighbouring windows, left to right.
std::vector<double> spacings(std::vector<cv::Rect> windows) {
  // Sorts its own copy, taken by value, as the elements come in tree order and not from left to
  // right.
  std::sort(windows.begin(), windows.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return a.x < b.x;
  });
  std::vector<double> gaps;
  for (std::size_t i = 1; i < windows.size(); ++i) {
    // A window at x 10 of width 20 followed by one at x 45 gives 15. Overlapping windows give a
    // negative gap, and fewer than two windows give none.
    gaps.push_back(windows[i].x - (windows[i - 1].x + windows[i - 1].width));
  }
  return gaps;
}

}  // namespace

FacadeElements describeFacade(const Shape2D& derivation,
                              const Grammar2D& grammar,
                              const ImageScale& scale) {
  FacadeElements facade;
  facade.image = derivation.name();
  facade.size = derivation.image().size();
  facade.scale = scale;
  for (const BasicShape2D& s : grammar.terminalSymbols()) {
    const auto known = [&](const ElementClass& c) { return c.name == s.name; };
    // Several terminal symbols may share a name; they form one class with the first one's colour.
    // The order of this list also fixes the label numbers in paintElements.
    if (std::none_of(facade.classes.begin(), facade.classes.end(), known)) {
      facade.classes.push_back({s.name, s.color});
    }
  }
  // Without a tree the description still holds the image's size and the classes, but no elements.
  if (!derivation.hasTree()) return facade;
  const int height = facade.size.height;
  const Structure structure(derivation);
  std::multimap<int, std::size_t> rules_by_lhs;
  // Indexed once by left side, so that ruleOf tries just the rules for a node's symbol.
  for (std::size_t i = 0; i < grammar.ruleCount(); ++i) {
    rules_by_lhs.emplace(grammar.rule(i).lhs(), i);
  }
  std::unordered_map<const ShapeNode*, int> node_index;
  // The index of `n` in the node table, adding it and its new ancestors, top down, when new.
  const auto nodeOf = [&](const ShapeNode* n) {
    // Climbs until it meets a node already in the table or passes the root. Leaves share most of
    // their ancestors, so this also keeps the costly rule search to one run per inner node.
    std::vector<const ShapeNode*> added;
    for (; n != nullptr && !node_index.contains(n); n = n->parent()) added.push_back(n);
    // Past the root there is no parent, hence -1. A leaf that is itself the root gets the same
    // answer.
    int parent = n == nullptr ? -1 : node_index.at(n);
    // Going backwards adds the topmost new node first, so that each parent has a smaller index
    // than its children, which nodesFromJson demands on reading.
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
      const AtomicShape2D& d = (*it)->data();
      facade.nodes.push_back({d.bs.name, d.bs.id, ruleOf(**it, grammar, rules_by_lhs), parent});
      parent = node_index[*it] = static_cast<int>(facade.nodes.size()) - 1;
    }
    return parent;
  };
  for (const ShapeNode& leaf : derivation.leaves()) {
    FacadeElement e;
    e.className = leaf.data().bs.name;
    e.symbolId = leaf.data().bs.id;
    const auto p = pixelCornersFromScope(leaf.data().scope, height);
    // Needs two opposite corners of the box, in any order.
    e.box = filledRect(p[0], p[2], facade.size);
    e.parent = nodeOf(leaf.parent());
    if (const ShapeNode* floor = structure.bandNode(leaf, Axis::Y)) {
      e.floor = bandIndex(facade.floors, bandOf(*floor, Axis::Y, height));
    }
    if (const ShapeNode* column = structure.bandNode(leaf, Axis::X)) {
      e.column = bandIndex(facade.columns, bandOf(*column, Axis::X, height));
    }
    facade.elements.push_back(std::move(e));
  }
  // Floors count from the ground up: the larger bottom row first.
  sortBands(
      facade.floors,
      facade.elements,
      [](const ElementBand& a, const ElementBand& b) {
        // start + length is the row just below the band. Bands of rows 0 to 99 and 100 to 219
        // compare as 100 and 220, so the lower one in the picture becomes floor 0. With equal
        // bottoms the taller band comes first.
        return std::pair(a.start + a.length, a.length) > std::pair(b.start + b.length, b.length);
      },
      [](FacadeElement& e) -> int& { return e.floor; });
  sortBands(
      facade.columns,
      facade.elements,
      [](const ElementBand& a, const ElementBand& b) {
        // Columns count from the left, and of two with the same start the narrower comes first.
        return std::pair(a.start, a.length) < std::pair(b.start, b.length);
      },
      [](FacadeElement& e) -> int& { return e.column; });
  return facade;
}

// Follows the parent indexes upward and returns the nodes turned round, from the root down to the
// element's parent. An element without a parent has an empty path. The walk ends because each
// parent stands earlier in the table than its child.
std::vector<ElementNode> FacadeElements::path(const FacadeElement& element) const {
  std::vector<ElementNode> up;
  for (int n = element.parent; n >= 0; n = nodes.at(n).parent) up.push_back(nodes.at(n));
  return {up.rbegin(), up.rend()};
}

QJsonObject FacadeElements::toJson() const {
  QJsonArray class_list;
  for (const ElementClass& c : classes) {
    class_list.append(QJsonObject{{"name", qtext(c.name)}, {"color", hexColour(c.color)}});
  }
  QJsonArray node_list;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ElementNode& n = nodes[i];
    // The id written is the position in the vector, the number that "parent" uses in both nodes
    // and elements.
    node_list.append(QJsonObject{{"id", static_cast<int>(i)},
                                 {"symbol", qtext(n.symbol)},
                                 {"symbol_id", n.symbolId},
                                 {"rule", qtext(n.rule)},
                                 {"parent", n.parent}});
  }
  QJsonArray element_list;
  for (const FacadeElement& e : elements) {
    element_list.append(QJsonObject{{"class", qtext(e.className)},
                                    {"symbol_id", e.symbolId},
                                    {"box", boxJson(e.box)},
                                    {"parent", e.parent},
                                    {"floor", e.floor},
                                    {"column", e.column}});
  }
  return QJsonObject{{"format", "lintra-elements"},
                     {"version", kElementsVersion},
                     {"image", qtext(image)},
                     {"grammar", qtext(grammar)},
                     {"width", size.width},
                     {"height", size.height},
                     {"scale",
                      QJsonObject{{"original_width", scale.original().width},
                                  {"original_height", scale.original().height},
                                  {"scale_x", scale.scaleX()},
                                  {"scale_y", scale.scaleY()}}},
                     {"classes", class_list},
                     {"floors", bandsJson(floors, "y")},
                     {"columns", bandsJson(columns, "x")},
                     {"nodes", node_list},
                     {"elements", element_list}};
}

FacadeElements FacadeElements::fromJson(const QJsonObject& json) {
  // Checked first, so that another kind of JSON file is reported as such and not by some missing
  // key.
  if (json.value("format").toString() != "lintra-elements") {
    throw std::runtime_error("no \"format\": \"lintra-elements\"");
  }
  FacadeElements f;
  f.image = json.value("image").toString().toStdString();
  f.grammar = json.value("grammar").toString().toStdString();
  f.size = {need(json, "width", &QJsonValue::isDouble).toInt(),
            need(json, "height", &QJsonValue::isDouble).toInt()};
  const QJsonObject scale = json.value("scale").toObject();
  // Without a stored scale the original size is taken to be the parsed one. The stored factors are
  // not read: they are worked out again from the two sizes.
  const cv::Size original(scale.value("original_width").toInt(f.size.width),
                          scale.value("original_height").toInt(f.size.height));
  f.scale = ImageScale::between(original, f.size);
  for (const QJsonValue& v : need(json, "classes", &QJsonValue::isArray).toArray()) {
    const QJsonObject c = v.toObject();
    f.classes.push_back({need(c, "name", &QJsonValue::isString).toString().toStdString(),
                         colourFromHex(need(c, "color", &QJsonValue::isString).toString())});
  }
  f.floors = bandsFromJson(json.value("floors"), "y");
  f.columns = bandsFromJson(json.value("columns"), "x");
  // A file without a version is read as the current one.
  const int version = json.value("version").toInt(kElementsVersion);
  if (version < 1 || version > kElementsVersion) {
    throw std::runtime_error("version " + std::to_string(version) + " is not 1 to " +
                             std::to_string(kElementsVersion));
  }
  // The node table and the bands are read before the elements, whose indexes are checked against
  // their sizes.
  if (version >= 2) f.nodes = nodesFromJson(json.value("nodes"));
  PathTable old_paths(f.nodes);
  // -1 stands for none and is allowed. The size is cast to int because in an unsigned comparison
  // -1 would turn into a huge number and be refused.
  const auto inside = [](int i, std::size_t n) { return i >= -1 && i < static_cast<int>(n); };
  for (const QJsonValue& v : need(json, "elements", &QJsonValue::isArray).toArray()) {
    const QJsonObject o = v.toObject();
    FacadeElement e;
    e.className = need(o, "class", &QJsonValue::isString).toString().toStdString();
    e.symbolId = o.value("symbol_id").toInt(-1);
    e.box = boxFromJson(need(o, "box", &QJsonValue::isArray));
    // For version 1 the node table grows as the elements are read, and the index returned is
    // already part of it.
    e.parent = version >= 2 ? o.value("parent").toInt(-1) : old_paths.add(o.value("path"));
    if (!inside(e.parent, f.nodes.size())) throw std::runtime_error("element parent out of range");
    e.floor = o.value("floor").toInt(-1);
    e.column = o.value("column").toInt(-1);
    if (!inside(e.floor, f.floors.size()) || !inside(e.column, f.columns.size())) {
      throw std::runtime_error("element floor or column out of range");
    }
    f.elements.push_back(std::move(e));
  }
  return f;
}

// Paints class i of the list as i + 1 and leaves 0 for pixels of no class. Where boxes overlap,
// the later element wins.
cv::Mat paintElements(const FacadeElements& facade) {
  cv::Mat label = cv::Mat::zeros(facade.size, CV_32SC1);
  for (const FacadeElement& e : facade.elements) {
    // An element whose class is not in the list keeps 0 and so paints its box as unlabelled.
    int index = 0;
    for (std::size_t i = 0; i < facade.classes.size(); ++i) {
      if (facade.classes[i].name == e.className) index = static_cast<int>(i) + 1;
    }
    // Boxes read from a file need not lie within the image, and OpenCV raises an error for a
    // region that reaches outside.
    label(e.box & cv::Rect(cv::Point(0, 0), facade.size)).setTo(index);
  }
  return label;
}

FacadeMeasures measureFacade(const FacadeElements& facade) {
  FacadeMeasures m;
  // Areas are counted on the painted labels, so a pixel under several boxes counts once. Window
  // widths and heights come from the boxes themselves.
  const cv::Mat label = paintElements(facade);
  double labelled = 0.0, sky = 0.0;
  for (std::size_t i = 0; i < facade.classes.size(); ++i) {
    // The comparison yields a mask that is nonzero exactly where the label is this class.
    const double area = cv::countNonZero(label == static_cast<int>(i) + 1);
    m.classArea[facade.classes[i].name] = area;
    labelled += area;
    if (facade.classes[i].name == "sky") sky += area;
  }
  const auto window_area = m.classArea.find("window");
  // Sky is no part of the façade and leaves the denominator: 200 window, 700 wall, 100 door and
  // 500 sky pixels give 200 / 1000 = 0.2. The ratio keeps its initial value when there is no
  // window class or nothing but sky.
  if (window_area != m.classArea.end() && labelled - sky > 0.0) {
    m.windowToWall = window_area->second / (labelled - sky);
  }
  std::map<int, std::vector<cv::Rect>> windows_by_floor;
  std::map<int, bool> has_opening;
  std::vector<double> widths, heights, gaps;
  for (const FacadeElement& e : facade.elements) {
    const bool window = e.className == "window";
    if (window || e.className == "door") {
      // A band counts as a floor here only if it holds a window or a door, so a plain strip such
      // as a cornice is left out, and the count may be smaller than the number of bands.
      if (e.floor >= 0) has_opening[e.floor] = true;
    }
    if (!window) continue;
    widths.push_back(e.box.width);
    heights.push_back(e.box.height);
    // A window in no floor still counts for the overall widths and heights, but not for any floor
    // or gap.
    if (e.floor >= 0) windows_by_floor[e.floor].push_back(e.box);
  }
  m.windowWidth = spreadOf(widths);
  m.windowHeight = spreadOf(heights);
  m.floors = static_cast<int>(has_opening.size());
  std::vector<double> counts;
  for (const auto& [floor, opening] : has_opening) {
    // For a floor with only a door this creates an empty list, so the floor is reported with 0
    // windows and lowers the mean number per floor.
    const std::vector<cv::Rect>& w = windows_by_floor[floor];
    FacadeMeasures::Floor f;
    // The band's own number is kept, so the indexes may have holes: 0 and 2 when band 1 has no
    // openings.
    f.index = floor;
    f.windows = static_cast<int>(w.size());
    std::vector<double> fw, fh;
    for (const cv::Rect& r : w) fw.push_back(r.width), fh.push_back(r.height);
    f.windowWidth = spreadOf(fw);
    f.windowHeight = spreadOf(fh);
    const std::vector<double> fg = spacings(w);
    f.windowSpacing = spreadOf(fg);
    // Gaps are pooled after being measured within each floor, so none spans two floors.
    gaps.insert(gaps.end(), fg.begin(), fg.end());
    counts.push_back(f.windows);
    m.perFloor.push_back(f);
  }
  m.windowsPerFloor = spreadOf(counts);
  m.windowSpacing = spreadOf(gaps);
  return m;
}

QJsonObject FacadeMeasures::toJson() const {
  QJsonObject areas;
  for (const auto& [name, area] : classArea) areas[qtext(name)] = area;
  QJsonArray floor_list;
  for (const Floor& f : perFloor) {
    floor_list.append(QJsonObject{{"floor", f.index},
                                  {"windows", f.windows},
                                  {"window_width", spreadJson(f.windowWidth)},
                                  {"window_height", spreadJson(f.windowHeight)},
                                  {"window_spacing", spreadJson(f.windowSpacing)}});
  }
  return QJsonObject{{"class_area_pixels", areas},
                     {"window_to_wall_ratio", windowToWall},
                     {"floors", floors},
                     {"windows_per_floor", spreadJson(windowsPerFloor)},
                     {"window_width", spreadJson(windowWidth)},
                     {"window_height", spreadJson(windowHeight)},
                     {"window_spacing", spreadJson(windowSpacing)},
                     {"per_floor", floor_list}};
}

QString facadeSvg(const FacadeElements& facade, const QString& image_href) {
  const int legend_row = 18, legend_width = 160;
  const int w = facade.size.width, h = facade.size.height;
  // One row more than there are classes, which leaves room above and below the entries.
  const int legend_height = legend_row * static_cast<int>(facade.classes.size() + 1);
  QString out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement("svg");
  xml.writeDefaultNamespace("http://www.w3.org/2000/svg");
  xml.writeNamespace("http://www.w3.org/1999/xlink", "xlink");
  // Drawn at the original size; the boxes stay in pixels of the parsed image (the view box).
  const double sx = facade.scale.scaleX() > 0 ? 1.0 / facade.scale.scaleX() : 1.0;
  // A parsed image at half size has scale 0.5, so sx is 2: 400 pixels plus the 160 of the legend
  // make a view box 560 wide, drawn at width 1120. A scale of zero or less falls back to 1 and
  // avoids the division.
  const double sy = facade.scale.scaleY() > 0 ? 1.0 / facade.scale.scaleY() : 1.0;
  const int total_w = w + legend_width, total_h = std::max(h, legend_height);
  xml.writeAttribute("width", QString::number(total_w * sx));
  xml.writeAttribute("height", QString::number(total_h * sy));
  xml.writeAttribute("viewBox", QString("0 0 %1 %2").arg(total_w).arg(total_h));
  // The two scales may differ; without "none" a viewer would keep the proportions and pad the
  // drawing instead of filling the given size.
  xml.writeAttribute("preserveAspectRatio", "none");
  if (!image_href.isEmpty()) {
    xml.writeEmptyElement("image");
    xml.writeAttribute("x", "0");
    xml.writeAttribute("y", "0");
    xml.writeAttribute("width", QString::number(w));
    xml.writeAttribute("height", QString::number(h));
    // Stretches the linked picture over the parsed size whatever its own resolution, so that it
    // lines up with the boxes.
    xml.writeAttribute("preserveAspectRatio", "none");
    // Both spellings: SVG 2 readers take href, Inkscape and older ones xlink:href.
    xml.writeAttribute("href", image_href);
    xml.writeAttribute("http://www.w3.org/1999/xlink", "href", image_href);
  }
  std::map<std::string, Color> colours;
  for (const ElementClass& c : facade.classes) colours[c.name] = c.color;
  xml.writeStartElement("g");
  xml.writeAttribute("id", "elements");
  xml.writeAttribute("fill-opacity", "0.5");
  xml.writeAttribute("stroke", "#000000");
  xml.writeAttribute("stroke-width", "0.5");
  for (const FacadeElement& e : facade.elements) {
    xml.writeStartElement("rect");
    xml.writeAttribute("class", qtext(e.className));
    xml.writeAttribute("x", QString::number(e.box.x));
    xml.writeAttribute("y", QString::number(e.box.y));
    xml.writeAttribute("width", QString::number(e.box.width));
    xml.writeAttribute("height", QString::number(e.box.height));
    const auto c = colours.find(e.className);
    // An element whose class has no colour is drawn as an outline only.
    xml.writeAttribute("fill", c != colours.end() ? hexColour(c->second) : "none");
    // Viewers commonly show the title of a shape as its tooltip.
    xml.writeTextElement("title", qtext(e.className));
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeStartElement("g");
  xml.writeAttribute("id", "legend");
  xml.writeAttribute("font-family", "sans-serif");
  xml.writeAttribute("font-size", "12");
  for (std::size_t i = 0; i < facade.classes.size(); ++i) {
    // Entries start half a row down: y is 9, 27, 45 and so on. The swatch is 12 high and the
    // text's baseline lies 11 below its top, which sets the two side by side.
    const int y = legend_row / 2 + legend_row * static_cast<int>(i);
    xml.writeEmptyElement("rect");
    xml.writeAttribute("x", QString::number(w + 8));
    xml.writeAttribute("y", QString::number(y));
    xml.writeAttribute("width", "12");
    xml.writeAttribute("height", "12");
    xml.writeAttribute("fill", hexColour(facade.classes[i].color));
    xml.writeAttribute("stroke", "#000000");
    xml.writeStartElement("text");
    xml.writeAttribute("x", QString::number(w + 26));
    xml.writeAttribute("y", QString::number(y + 11));
    xml.writeCharacters(qtext(facade.classes[i].name));
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

// The path to `target` as seen from the folder of `file`, so that the two can be moved together.
// Both are made absolute first, since they may be given relative to the working directory: from
// "out/a.svg" to "img/a.png" the result is "../img/a.png".
QString linkFrom(const std::string& file, const std::string& target) {
  return QFileInfo(qtext(file))
      .absoluteDir()
      .relativeFilePath(QFileInfo(qtext(target)).absoluteFilePath());
}

QJsonObject readJsonObject(const std::string& path) {
  QFile file(qtext(path));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot read " + path + ": " + file.errorString().toStdString());
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  // Covers text that does not parse as well as valid JSON whose top level is an array.
  if (!doc.isObject()) {
    throw std::runtime_error(path + " is no JSON object: " + error.errorString().toStdString());
  }
  return doc.object();
}

FacadeElements readFacadeElements(const std::string& path) {
  const QJsonObject json = readJsonObject(path);
  // Only the conversion is wrapped, because the messages of readJsonObject name the path already.
  try {
    return FacadeElements::fromJson(json);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

}  // namespace lintra
