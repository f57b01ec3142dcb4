#include "grammar/python_wrap2d.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "grammar/num.h"
#include "grammar/operator2d.h"
#include "grammar/rule2d.h"
#include "grammar/shape2d.h"
#include "script/interpreter.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

class PythonWrap2DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startInterpreter();
    tree_ = std::make_unique<ShapeTree>(AtomicShape2D(
        BasicShape2D(-1, false, "image"), Scope2D(0, 0, 120, 80), -1, -1, Axis::NONE));
    ShapeNode& root = tree_->root();
    root.appendChild(AtomicShape2D(BasicShape2D(4, false, "wall"), Scope2D(0, 0, 60, 80), 3, 2));
    root.appendChild(
        AtomicShape2D(BasicShape2D(5, true, "window"), Scope2D(60, 0, 60, 80), 8, 4, Axis::X));
  }

  static double eval(const std::string& code) { return Expression(code).getDouble(); }

  std::unique_ptr<ShapeTree> tree_;
};

TEST_F(PythonWrap2DTest, LhsIsACopyOfTheLeafShape) {
  bindLeaf(tree_->root());
  EXPECT_DOUBLE_EQ(eval("result = lhs.scope.dimension.x"), 120.0);
  EXPECT_DOUBLE_EQ(eval("result = lhs.scope.dimension.y"), 80.0);
  EXPECT_DOUBLE_EQ(eval("result = lhs.bs.id"), -1.0);
  EXPECT_DOUBLE_EQ(eval("result = lhs.bs.name == 'image'"), 1.0);

  // Writes reach the script's copies only.
  EXPECT_DOUBLE_EQ(
      eval("import PythonWrap2D\nbox = lhs.scope\nbox.dimension = PythonWrap2D.Vector(1, 2)\n"
           "d = box.dimension\nd.x = 99\n"
           "result = box.dimension.x * 1000 + lhs.scope.dimension.x"),
      1120.0);
  EXPECT_EQ(tree_->root().data().scope, Scope2D(0, 0, 120, 80));

  bindLeaf(*tree_->root().lastChild());
  EXPECT_DOUBLE_EQ(eval("result = lhs.tag * 10 + lhs.refTag"), 84.0);
  EXPECT_DOUBLE_EQ(eval("result = lhs.scope.position.x"), 60.0);
}

TEST_F(PythonWrap2DTest, LhsNodeViewsTheTree) {
  bindLeaf(tree_->root());
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.parent is None"), 1.0);
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.depth"), 0.0);
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.children"), 2.0);
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.id"), tree_->root().id());

  const ShapeNode& second = *tree_->root().lastChild();
  bindLeaf(second);
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.depth"), 1.0);
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.width"), 1.0);
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.children"), 0.0);
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.parent.id"), tree_->root().id());
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.parent.info.scope.dimension.x"), 120.0);
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.info.bs.id"), 5.0);

  // A reference: growing the tree shows in the bound node.
  tree_->root().lastChild()->appendChild(tree_->root().data());
  EXPECT_DOUBLE_EQ(eval("result = lhsNode.children"), 1.0);
}

// A script may keep lhsNode (or a parent) in a global; once the binding has moved on, its tree
// may be gone, so every read raises instead of touching freed memory (ASan would see it).
TEST_F(PythonWrap2DTest, KeptNodeIsRefusedAfterTheNextBinding) {
  bindLeaf(*tree_->root().lastChild());
  Interpreter::run("kept_node = lhsNode\nkept_parent = lhsNode.parent");
  EXPECT_DOUBLE_EQ(eval("result = kept_node.depth + kept_parent.children"), 3.0);
  for (const bool destroy_first : {false, true}) {
    auto other = std::make_unique<ShapeTree>(tree_->root().data());
    if (destroy_first) {
      tree_.reset();  // the tree the kept views point into is gone
      unbindLeaf();
    } else {
      bindLeaf(other->root());
    }
    for (const char* read : {"kept_node.depth",
                             "kept_node.info.tag",
                             "kept_node.parent",
                             "kept_node.id",
                             "kept_node.width",
                             "kept_node.children",
                             "kept_parent.children"}) {
      const test::LogCapture logged;
      try {
        Interpreter::run(std::string("x = ") + read);
        ADD_FAILURE() << read << " was read from an earlier binding";
      } catch (const ScriptError& e) {
        EXPECT_NE(std::string(e.what()).find("earlier rule application"), std::string::npos)
            << e.what();
      }
    }
    if (!destroy_first) {
      // The current binding reads as ever.
      EXPECT_DOUBLE_EQ(eval("result = lhsNode.children"), 0.0);
    }
  }
  // A node a script made itself belongs to no tree and stays readable.
  Interpreter::run("import PythonWrap2D as pw\nmade_node = pw.ShapeNode(pw.AtomicShape2D())");
  const ShapeTree later(AtomicShape2D{});
  bindLeaf(later.root());
  EXPECT_DOUBLE_EQ(eval("result = made_node.children + (made_node.parent is None)"), 1.0);
}

TEST_F(PythonWrap2DTest, ScriptsCanBuildEveryClass) {
  EXPECT_DOUBLE_EQ(eval("import PythonWrap2D as pw\n"
                        "v = pw.Vector()\nv.x = 3\nv.y = 4\n"
                        "b = pw.Box()\nb.position = v\nb.dimension = pw.Vector(5, 6)\n"
                        "p = b.position\np.x = 100\n"
                        "a = pw.AtomicShape2D()\ns = pw.BasicShape2D()\n"
                        "n = pw.ShapeNode(a)\n"
                        "result = b.position.x + b.position.y + b.dimension.y + s.id + a.tag +"
                        " (n.parent is None) + n.children"),
                   3 + 4 + 6 - 1 - 1 + 1 + 0);
  // Read-only properties stay read-only.
  const test::LogCapture quiet;
  EXPECT_THROW(Interpreter::run("lhs.tag = 3"), ScriptError);
}

TEST_F(PythonWrap2DTest, SplitSizeComputedFromTheBoundLeaf) {
  Rule2D rule(-1,
              BSplit2D(BasicShape2D(0, false, "a"),
                       BasicShape2D(1, false, "b"),
                       BasicShape2D(2, false, "c"),
                       Parameter2D(std::make_shared<Expression>(
                           "result = lhs.scope.dimension.x / 4 if lhsNode.depth == 1 else 1")),
                       Axis::X),
              "quarter");
  ShapeNode& leaf = *tree_->root().firstChild();
  bindLeaf(leaf);
  rule.apply(leaf);
  ASSERT_EQ(leaf.childCount(), 2);
  EXPECT_DOUBLE_EQ(leaf.firstChild()->data().scope.width(), 15.0);
  EXPECT_DOUBLE_EQ(leaf.lastChild()->data().scope.width(), 45.0);
}

}  // namespace
}  // namespace lintra
