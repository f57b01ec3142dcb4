#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"
#include "view/tree_export.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TreeExport : public testing::Test {
 protected:
  // image -> [floor(orange) -> [door*(dark blue), "q"(default)], sky(light)]
  static Shape2D facade() {
    Shape2D d(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, 40, 30)));
    ShapeNode& floor = d.root().appendChild(
        AtomicShape2D(BasicShape2D(0, false, "floor", Color(255, 128, 0)), Scope2D(0, 0, 40, 10)));
    d.root().appendChild(
        AtomicShape2D(BasicShape2D(3, false, "sky", Color(128, 255, 255)), Scope2D(0, 10, 40, 20)));
    floor.appendChild(
        AtomicShape2D(BasicShape2D(1, true, "door", Color(0, 0, 128)), Scope2D(0, 0, 12.5, 10)));
    floor.appendChild(
        AtomicShape2D(BasicShape2D(2, false, "say \"hi\""), Scope2D(12.5, 0, 27.5, 10)));
    return d;
  }

  lintra::test::ScratchDir scratch_{"tree"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(TreeExport, DotOfSingleNodeHasNoEdges) {
  const Shape2D d(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, 4, 3)));
  const fs::path path = dir_ / "one.dot";
  DotViewer(path.string()).write(d);
  EXPECT_EQ(readFile(path),
            "digraph G{\n"
            "\tnode[shape = egg, style=filled, fontsize=28.0];\n"
            "\n"
            "\tNode" +
                std::to_string(d.root().id()) +
                "[label = \"image\" color=\"#ffffff\"];\n"
                "\n"
                "}\n");
}

TEST_F(TreeExport, DotColoursLabelsAndEdgesInPostOrder) {
  const Shape2D d = facade();
  const ShapeNode& root = d.root();
  const ShapeNode& floor = *root.firstChild();
  const ShapeNode& sky = *root.lastChild();
  const ShapeNode& door = *floor.firstChild();
  const ShapeNode& quote = *floor.lastChild();
  auto node = [](const ShapeNode& n) { return "\tNode" + std::to_string(n.id()); };
  const fs::path path = dir_ / "tree.dot";
  // Writing twice truncates.
  DotViewer(path.string()).write(d);
  DotViewer(path.string()).write(d);
  EXPECT_EQ(readFile(path),
            "digraph G{\n"
            "\tnode[shape = egg, style=filled, fontsize=28.0];\n"
            "\n" +
                node(door) +
                "[label = \"door*\" color=black, fontcolor=white, fillcolor=\"#000080\"];\n" +
                node(quote) + "[label = \"say \\\"hi\\\"\" color=\"#ffffff\"];\n" + node(floor) +
                "[label = \"floor\" color=black, fontcolor=black, fillcolor=\"#ff8000\"];\n" +
                node(sky) +
                "[label = \"sky\" color=black, fontcolor=black, fillcolor=\"#80ffff\"];\n" +
                node(root) + "[label = \"image\" color=\"#ffffff\"];\n" + "\n" + node(floor) +
                " -> Node" + std::to_string(door.id()) + ";\n" + node(floor) + " -> Node" +
                std::to_string(quote.id()) + ";\n" + node(root) + " -> Node" +
                std::to_string(floor.id()) + ";\n" + node(root) + " -> Node" +
                std::to_string(sky.id()) + ";\n" + "}\n");
}

TEST_F(TreeExport, TxtListsNodesInPostOrder) {
  const fs::path path = dir_ / "tree.txt";
  TxtViewer(path.string()).write(facade());
  EXPECT_EQ(readFile(path),
            "door 0 0 12.5 10\n"
            "say \"hi\" 12.5 0 27.5 10\n"
            "floor 0 0 40 10\n"
            "sky 0 10 40 20\n"
            "image 0 0 40 30\n");
}

TEST_F(TreeExport, UnwritablePathIsReportedWithItsName) {
  const std::string path = (dir_ / "no_dir" / "t.dot").string();
  for (int kind = 0; kind < 2; ++kind) {
    try {
      if (kind == 0) DotViewer(path).write(facade());
      if (kind == 1) TxtViewer(path).write(facade());
      ADD_FAILURE() << "kind " << kind << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace lintra
