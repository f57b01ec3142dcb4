#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/shape2d.h"
#include "support/scratch_dir.h"
#include "support/small_stack.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;

BasicShape2D symbol(int id, const std::string& name, const Color& color = Color()) {
  return BasicShape2D(id, false, name, color);
}

AtomicShape2D shapeOf(int id, const Scope2D& scope = Scope2D(0, 0, 10, 10)) {
  return AtomicShape2D(symbol(id, "s" + std::to_string(id)), scope);
}

std::vector<int> postOrderIds(const Shape2D& d) {
  std::vector<int> ids;
  for (auto it = d.begin(); it != d.end(); ++it) ids.push_back(it->data().bs.id);
  return ids;
}

std::vector<int> leafIds(const Shape2D& d) {
  std::vector<int> ids;
  for (const ShapeNode& leaf : d.leaves()) ids.push_back(leaf.data().bs.id);
  return ids;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir : public testing::Test {
 protected:
  lintra::test::ScratchDir scratch_{"shapes"};
  const fs::path& dir_ = scratch_.path();
};

// root(-1) -> [a(0) -> [c(2), d(last)], b(1)]
Shape2D smallTree(int last = 3) {
  Shape2D d(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, 40, 30)));
  ShapeNode& a = d.root().appendChild(shapeOf(0));
  d.root().appendChild(shapeOf(1));
  a.appendChildren({shapeOf(2), shapeOf(last)});
  return d;
}

// A root and `depth` relabellings below it, each the only child of the one above, as a grammar
// rewriting A into A makes until the step cap; the bottom one has symbol `bottom`.
Shape2D chain(int depth, int bottom) {
  Shape2D d(shapeOf(0));
  ShapeNode* node = &d.root();
  for (int i = 1; i < depth; ++i) node = &node->appendChild(shapeOf(0));
  node->appendChild(shapeOf(bottom));
  return d;
}

TEST(Shape2DTree, RootOnlyIsVisitedOnceByBothIterators) {
  const Shape2D d(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, 8, 6)));
  EXPECT_EQ(postOrderIds(d), std::vector<int>{-1});
  EXPECT_EQ(leafIds(d), std::vector<int>{-1});
  EXPECT_EQ(d.leafCount(), 1);
}

TEST(Shape2DTree, LinksDepthsAndSiblingIndexes) {
  Shape2D d = smallTree();
  EXPECT_EQ(postOrderIds(d), (std::vector<int>{2, 3, 0, 1, -1}));
  EXPECT_EQ(leafIds(d), (std::vector<int>{2, 3, 1}));
  const ShapeNode& root = d.root();
  const ShapeNode& a = *root.firstChild();
  const ShapeNode& b = *root.lastChild();
  const ShapeNode& dd = *a.lastChild();
  EXPECT_EQ(root.parent(), nullptr);
  EXPECT_EQ(a.nextSibling(), &b);
  EXPECT_EQ(b.previousSibling(), &a);
  EXPECT_EQ(b.nextSibling(), nullptr);
  EXPECT_EQ(dd.parent(), &a);
  EXPECT_EQ(dd.depth(), 2);
  EXPECT_EQ(dd.siblingIndex(), 1);
  EXPECT_EQ(b.siblingIndex(), 1);
  EXPECT_EQ(a.childCount(), 2);
  EXPECT_EQ(b.childCount(), 0);
  EXPECT_EQ(root.sizeOfSubtree(), 5);
  // Ids grow in creation order.
  EXPECT_LT(root.id(), a.id());
  EXPECT_LT(b.id(), a.firstChild()->id());
}

TEST(Shape2DTree, LeafIteratorStepsIntoChildrenJustCreated) {
  Shape2D d(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, 100, 100)));
  d.root().appendChildren({shapeOf(0), shapeOf(1)});
  // Expand every leaf of symbol 0 into (2, 3) and of symbol 2 into (4) while walking.
  std::vector<int> visited;
  for (auto it = d.leafBegin(); it != d.leafEnd(); ++it) {
    visited.push_back(it->data().bs.id);
    if (it->data().bs.id == 0) it->appendChildren({shapeOf(2), shapeOf(3)});
    if (it->data().bs.id == 2) it->appendChild(shapeOf(4));
  }
  EXPECT_EQ(visited, (std::vector<int>{0, 2, 4, 3, 1}));
  EXPECT_EQ(leafIds(d), (std::vector<int>{4, 3, 1}));
}

TEST(Shape2DTree, ExpandingTheRootLeafContinuesIntoItsChildren) {
  Shape2D d(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, 100, 100)));
  auto it = d.leafBegin();
  it->appendChildren({shapeOf(0), shapeOf(1)});
  ++it;
  ASSERT_NE(it, d.leafEnd());
  EXPECT_EQ(it->data().bs.id, 0);
  ++it;
  EXPECT_EQ(it->data().bs.id, 1);
  ++it;
  EXPECT_EQ(it, d.leafEnd());
}

TEST(Shape2DTree, CopyIsDeepWithFreshIds) {
  const Shape2D original = smallTree();
  Shape2D copy = original;
  EXPECT_EQ(postOrderIds(copy), postOrderIds(original));
  std::set<int> original_ids;
  for (const ShapeNode& n : original) original_ids.insert(n.id());
  auto o = original.begin();
  for (auto c = copy.begin(); c != copy.end(); ++c, ++o) {
    EXPECT_EQ(original_ids.count(c->id()), 0u);
    EXPECT_EQ(c->childCount(), o->childCount());
    EXPECT_EQ(c->depth(), o->depth());
    EXPECT_EQ(c->siblingIndex(), o->siblingIndex());
    EXPECT_EQ(c->data().scope, o->data().scope);
  }
  copy.root().firstChild()->appendChild(shapeOf(7));
  EXPECT_EQ(original.leafCount(), 3);
  EXPECT_EQ(copy.leafCount(), 4);
  EXPECT_EQ(copy.root().firstChild()->childCount(), 3);
  EXPECT_EQ(original.root().firstChild()->childCount(), 2);
  EXPECT_NE(copy.image().data, original.image().data);
  EXPECT_EQ(copy.image().size(), original.image().size());

  Shape2D assigned;
  assigned = original;
  EXPECT_EQ(postOrderIds(assigned), postOrderIds(original));
}

TEST(Shape2DTree, CloneOfInnerSubtreeStartsAtDepthZero) {
  const Shape2D d = smallTree();
  const auto clone = d.root().firstChild()->cloneSubtree();
  EXPECT_EQ(clone->depth(), 0);
  EXPECT_EQ(clone->parent(), nullptr);
  EXPECT_EQ(clone->firstChild()->depth(), 1);
  EXPECT_EQ(clone->lastChild()->siblingIndex(), 1);
  // Pre-order numbering: the top first, then its children in order.
  EXPECT_LT(clone->id(), clone->firstChild()->id());
  EXPECT_LT(clone->firstChild()->id(), clone->lastChild()->id());
}

TEST(Shape2DTree, ChainsDeeperThanTheStackAreCopiedCountedComparedAndFreed) {
  // Half a megabyte of stack: one frame per level would overflow it a hundred times over.
  test::onSmallStack([] {
    constexpr int kDepth = 200000;
    const Shape2D original = chain(kDepth, 0);
    EXPECT_EQ(original.root().sizeOfSubtree(), kDepth + 1);
    Shape2D copy = original;
    EXPECT_EQ(copy.root().sizeOfSubtree(), kDepth + 1);
    EXPECT_EQ(copy.leafCount(), 1);
    const ShapeNode& bottom = *copy.leafBegin();
    EXPECT_EQ(bottom.depth(), kDepth);
    EXPECT_GT(bottom.id(), copy.root().id()) << "numbered in pre-order";
    EXPECT_DOUBLE_EQ(copy.topologySimilarity(original), 1.0);
    const Shape2D other = chain(kDepth, 1);
    const double similarity = other.topologySimilarity(original);
    EXPECT_GT(similarity, 0.0);
    EXPECT_LT(similarity, 1.0);
    EXPECT_DOUBLE_EQ(original.topologySimilarity(other), similarity);
    copy = other;  // the old chain is freed here, the rest at the end of the scope
    EXPECT_EQ(copy.root().sizeOfSubtree(), kDepth + 1);
  });
}

TEST(Shape2DTree, ResetKeepsOnlyTheRoot) {
  Shape2D d = smallTree();
  d.resetToRoot();
  EXPECT_EQ(postOrderIds(d), std::vector<int>{-1});
  EXPECT_EQ(d.root().data().scope, Scope2D(0, 0, 40, 30));
  EXPECT_EQ(d.image().cols, 40);
}

TEST(Shape2DTree, EmptyDerivationHasNothingToWalkOrCompare) {
  const Shape2D empty;
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_EQ(empty.leafCount(), 0);
  EXPECT_THROW(empty.topologySimilarity(smallTree()), InvalidTreeNode);
  EXPECT_THROW(smallTree().topologySimilarity(empty), InvalidTreeNode);
}

// A root of symbol `root_id` with leaf children of the given ids.
Shape2D fan(int root_id, const std::vector<int>& children) {
  Shape2D d(shapeOf(root_id));
  for (int id : children) d.root().appendChild(shapeOf(id));
  return d;
}

struct SimilarityCase {
  const char* what;
  Shape2D a, b;
  double expected;
};

void PrintTo(const SimilarityCase& c, std::ostream* os) { *os << c.what; }

class TopologySimilarity : public testing::TestWithParam<SimilarityCase> {};

TEST_P(TopologySimilarity, WeighsChildPositionsByFirstSubtrees) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(c.a.topologySimilarity(c.b), c.expected);
  EXPECT_DOUBLE_EQ(c.b.topologySimilarity(c.a), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    TopologySimilarity,
    testing::Values(SimilarityCase{"single_equal", fan(5, {}), fan(5, {}), 1.0},
                    SimilarityCase{"single_different", fan(5, {}), fan(6, {}), 0.0},
                    // w = 1 + 1, d = 1 + 2 + 2 + 2, s = 1 + 2 * 1
                    SimilarityCase{"three_vs_one", fan(5, {1, 2, 3}), fan(5, {1}), 3.0 / 7},
                    SimilarityCase{
                        "three_vs_one_other_child", fan(5, {1, 2, 3}), fan(5, {9}), 1.0 / 7},
                    SimilarityCase{"leaf_vs_fan", fan(5, {}), fan(5, {1, 2}), 1.0 / 3},
                    SimilarityCase{"same_fan", fan(5, {1, 2}), fan(5, {1, 2}), 1.0},
                    SimilarityCase{"deep_equal", smallTree(), smallTree(), 1.0},
                    // a: w = 1 + 1, s = 1 + 2 * 1 + 2 * 0, d = 5; root: w = 3 + 3,
                    // s = 1 + 6 * 3 / 5 + 6 * 1, d = 13
                    SimilarityCase{"deep_differs_below", smallTree(), smallTree(9), 10.6 / 13}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(BasicShape2D, RelabellingInheritsColourOnlyWhenUnset) {
  const AtomicShape2D replaced(
      symbol(3, "wall", Color(128, 0, 0)), Scope2D(1, 2, 3, 4), 7, 2, Axis::X);
  for (const Color& own : {Color(), Color(0, 0, 128)}) {
    BasicShape2D window(4, true, "window", own);
    std::vector<AtomicShape2D> out;
    window.apply(replaced, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bs.id, 4);
    EXPECT_EQ(out[0].bs.color, own.isDefault() ? Color(128, 0, 0) : own);
    EXPECT_EQ(out[0].scope, replaced.scope);
    EXPECT_EQ(out[0].tag, 7);
    EXPECT_EQ(out[0].refTag, 2);
    EXPECT_EQ(out[0].axis, Axis::X);
  }
}

TEST(BasicShape2D, LabelCollectionAndClone) {
  const BasicShape2D door(2, true, "door");
  EXPECT_EQ(door.label(), "door*");
  EXPECT_EQ(symbol(1, "wall").label(), "wall");
  EXPECT_TRUE(door.containsSubtask());

  BasicShapeSet shapes;
  std::set<int> ids;
  door.collectShapes(shapes);
  BasicShape2D(2, false, "other").collectShapes(shapes);  // same id: kept once
  door.collectIds(ids);
  EXPECT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes.begin()->name, "door");
  EXPECT_EQ(ids, std::set<int>{2});

  const auto clone = door.clone();
  std::vector<std::unique_ptr<IStemShape2D>> variants;
  clone->expand(variants);
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0]->axis(), Axis::NONE);
  EXPECT_EQ(variants[0]->parameterValue(), 0.0);
  EXPECT_EQ(dynamic_cast<BasicShape2D&>(*variants[0]).name, "door");
}

using Shape2DFiles = TempDir;

TEST_F(Shape2DFiles, OpensImageAsWholeImageShape) {
  const fs::path path = dir_ / "grey.png";
  ASSERT_TRUE(cv::imwrite(path.string(), cv::Mat(30, 40, CV_8UC1, cv::Scalar(77))));
  const Shape2D d(path.string());
  EXPECT_EQ(d.name(), path.string());
  EXPECT_EQ(d.image().type(), CV_8UC3);
  EXPECT_EQ(d.image().at<cv::Vec3b>(5, 5), cv::Vec3b(77, 77, 77));
  const AtomicShape2D& root = d.root().data();
  EXPECT_EQ(root.bs.id, -1);
  EXPECT_EQ(root.bs.name, "image");
  EXPECT_TRUE(root.bs.color.isDefault());
  EXPECT_EQ(root.scope, Scope2D(0, 0, 40, 30));
  EXPECT_EQ(root.tag, -1);
  EXPECT_EQ(root.refTag, -1);
  EXPECT_EQ(root.axis, Axis::NONE);
}

TEST_F(Shape2DFiles, RefusesFilesThatAreNotImages) {
  std::ofstream(dir_ / "text.png") << "not an image\n";
  std::ofstream(dir_ / "empty.jpg");
  fs::create_directory(dir_ / "folder.png");
  for (const char* name : {"missing.png", "text.png", "empty.jpg", "folder.png"}) {
    const std::string path = (dir_ / name).string();
    try {
      Shape2D d(path);
      ADD_FAILURE() << name << " was accepted";
    } catch (const ImageReadError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST_F(Shape2DFiles, WritesLeavesFile) {
  Shape2D d(cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(0)), "facade.png");
  d.writeLeaves((dir_ / "root.txt").string());
  EXPECT_EQ(readFile(dir_ / "root.txt"), "facade.png\n1\n\nNONE image -1 0 0 40 30\n");

  d.root().appendChild(
      AtomicShape2D(symbol(3, "window"), Scope2D(12, 40, 25, 30), -1, -1, Axis::XY));
  d.root().appendChild(
      AtomicShape2D(symbol(0, "wall"), Scope2D(0.5, 0, 1.0 / 3, 2), -1, -1, Axis::Y));
  d.writeLeaves((dir_ / "two.txt").string());
  EXPECT_EQ(readFile(dir_ / "two.txt"),
            "facade.png\n2\n\nXY window 3 12 40 25 30\nY wall 0 0.5 0 0.333333 2\n");

  EXPECT_THROW(d.writeLeaves((dir_ / "no_such_dir" / "x.txt").string()), std::runtime_error);
}

TEST(Shape2DCanvas, IsWhiteAndSizedByTheRootScope) {
  const Shape2D d(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, 20.9, 10.2)));
  EXPECT_EQ(d.image().cols, 20);
  EXPECT_EQ(d.image().rows, 10);
  EXPECT_EQ(cv::countNonZero(d.image().reshape(1) != 255), 0);
  EXPECT_TRUE(d.name().empty());
  EXPECT_THROW(Shape2D(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, -1, 5))),
               std::invalid_argument);
  EXPECT_THROW(Shape2D(cv::Mat(), "x"), std::invalid_argument);
  EXPECT_THROW(Shape2D(cv::Mat(4, 4, CV_32FC3), "x"), std::invalid_argument);
}

}  // namespace
}  // namespace lintra
