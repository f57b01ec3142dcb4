/*
 * Checks how a derived facade is turned into labelled boxes with floors, columns and ancestor
 * paths, and how that description survives being written to a file and read back. The kernel-based
 * tests set a grammar, derive a rule sequence into the kernel's derivation and only then describe
 * or write it; that order matters because the later steps read what the earlier ones left in the
 * kernel. The remaining tests start from JSON text instead, to pin down measures, the reading of
 * version 1 files and the errors for faulty ones. Derivations count y upwards while boxes and
 * bands count rows from the top, so many expected numbers come from flipping y.
 */
#include "app/facade_elements.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/kernel2d.h"
#include "app/result_files.h"
#include "grammar/shape2d.h"
#include "support/default_facade.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

// Two storeys of two bays under a sky band, on a 60 x 50 canvas (grammar y up): storeys at
// y 0-20 and 20-40, sky 40-50; every storey two tiles of 30, a tile a wall of 10 and a bay,
// a bay a wall of 5 under a window.
const char kTwoStoreys[] = R"(<Grammar>
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Shape name="sky"><Color>@0 128 128</Color></Shape>
  <Rule name="storeys"><Shape name="Axiom"/>
    <Split><Shape name="storey"/><Shape name="upper"/><Shape name="storey"/>
      <NumericalParameter>20a</NumericalParameter><Axis>y</Axis></Split></Rule>
  <Rule name="roof"><Shape name="upper"/>
    <Split><Shape name="storey"/><Shape name="sky"/><Shape name="storey"/>
      <NumericalParameter>20a</NumericalParameter><Axis>y</Axis></Split></Rule>
  <Rule name="tiles"><Shape name="storey"/>
    <Repeat><Shape name="tile"/><NumericalParameter>30a</NumericalParameter><Axis>x</Axis></Repeat>
  </Rule>
  <Rule name="bay"><Shape name="tile"/>
    <Split><Shape name="wall"/><Shape name="bay"/><Shape name="wall"/>
      <NumericalParameter>10a</NumericalParameter><Axis>x</Axis></Split></Rule>
  <Rule name="sill"><Shape name="bay"/>
    <Split><Shape name="wall"/><Shape name="window"/><Shape name="wall"/>
      <NumericalParameter>5a</NumericalParameter><Axis>y</Axis></Split></Rule>
</Grammar>
)";

class FacadeElementsTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  // Returns void because the ASSERT macros leave a function with a bare return. A failure
  // therefore ends this helper, not the test that called it.
  void load(const std::string& grammar_path) {
    const test::LogCapture quiet;
    ASSERT_NO_THROW(kernel_.setGrammar(grammar_path));
  }
  // The two-storey grammar derived on its canvas.
  void deriveTwoStoreys() {
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before load() opens it. A named stream would need closing first.
    std::ofstream(path("g.xml")) << kTwoStoreys;
    load(path("g.xml"));
    // The sequence below names rules by their position in the grammar text: 0 storeys, 1 roof, 2
    // tiles, 3 bay, 4 sill. Adding or reordering rules in kTwoStoreys shifts these numbers.
    ASSERT_EQ(kernel_.grammar().ruleCount(), 5u);
    std::vector<int> sequence;
    // Depth first from the lower storey: storeys, then per storey tiles and twice (bay, sill).
    const std::vector<int> storey = {2, 3, 4, 3, 4};
    sequence.push_back(0);
    sequence.insert(sequence.end(), storey.begin(), storey.end());
    // The roof rule comes only after the lower storey is fully expanded, since the order is depth
    // first. It splits the upper part, y 20-50, into the second storey and the sky.
    sequence.push_back(1);
    sequence.insert(sequence.end(), storey.begin(), storey.end());
    kernel_.driver().derive(kernel_.derivation(), sequence, 60, 50, kernel_.grammar());
    // Two storeys of two tiles, each tile leaving a side wall, a sill wall and a window, make 12
    // leaves; the sky is the thirteenth.
    ASSERT_EQ(kernel_.derivation().leafCount(), 13);
  }
  // Reads the kernel's present state, so a derivation must have been made before the call.
  FacadeElements describe() const {
    return describeFacade(kernel_.derivation(), kernel_.grammar(), kernel_.imageScale());
  }

  // GoogleTest builds a new fixture for each test, and the directory is removed with it, so fixed
  // names such as g.xml or p_elements.json do not clash between tests.
  QTemporaryDir dir_;
  Kernel2D kernel_;
};

// One row of the expected table. The box identifies the element, and the other fields are what the
// element with that box must carry.
struct ExpectedElement {
  const char* className;
  cv::Rect box;
  // Index into the facade's floors, 0 being the lowest band, or -1 for an element on no floor,
  // such as the sky.
  int floor;
  // Index into the facade's columns from the left, or -1 outside them, such as the wall strips
  // between the bays.
  int column;
};

// Traces one derivation down to exact numbers. The lower left window spans x 10-30 and y 5-20; on
// 50 rows that is row 30 to row 45, both included, giving a box of 21 by 16. The right one spans x
// 40-60, but column 60 is off the canvas, so its width is 20 and not 21.
TEST_F(FacadeElementsTest, KnownDerivationGivesExactBoxesFloorsAndColumns) {
  deriveTwoStoreys();
  const FacadeElements facade = describe();
  EXPECT_EQ(facade.size, cv::Size(60, 50));
  ASSERT_EQ(facade.classes.size(), 3u);
  EXPECT_EQ(facade.classes[1].name, "window");
  EXPECT_EQ(facade.classes[1].color.b, 128);
  // Floors from the ground up, columns from the left: the bays' bands.
  EXPECT_EQ(facade.floors, (std::vector<ElementBand>{{30, 20}, {10, 20}}));
  EXPECT_EQ(facade.columns, (std::vector<ElementBand>{{10, 20}, {40, 20}}));
  // Boxes are the rectangles the label image fills: both corners included, clipped to 60 x 50.
  const std::vector<ExpectedElement> expected = {
      {"wall", {0, 30, 11, 20}, 0, -1},
      {"wall", {10, 45, 21, 5}, 0, 0},
      {"window", {10, 30, 21, 16}, 0, 0},
      {"wall", {30, 30, 11, 20}, 0, -1},
      {"wall", {40, 45, 20, 5}, 0, 1},
      {"window", {40, 30, 20, 16}, 0, 1},
      {"wall", {0, 10, 11, 21}, 1, -1},
      {"wall", {10, 25, 21, 6}, 1, 0},
      {"window", {10, 10, 21, 16}, 1, 0},
      {"wall", {30, 10, 11, 21}, 1, -1},
      {"wall", {40, 25, 20, 6}, 1, 1},
      {"window", {40, 10, 20, 16}, 1, 1},
      {"sky", {0, 0, 60, 11}, -1, -1},
  };
  ASSERT_EQ(facade.elements.size(), expected.size());
  // Elements are looked up by box, so their order is not tested here. This works because the
  // thirteen boxes all differ; a count of 0 means a missing box and 2 a repeated one.
  for (const ExpectedElement& want : expected) {
    int found = 0;
    for (const FacadeElement& e : facade.elements) {
      if (e.box != want.box) continue;
      ++found;
      EXPECT_EQ(e.className, want.className) << want.box;
      EXPECT_EQ(e.floor, want.floor) << want.box;
      EXPECT_EQ(e.column, want.column) << want.box;
    }
    EXPECT_EQ(found, 1) << want.box;
  }
}

TEST_F(FacadeElementsTest, PathNamesAncestorsAndTheRulesApplied) {
  deriveTwoStoreys();
  const FacadeElements facade = describe();
  const FacadeElement* window = nullptr;
  for (const FacadeElement& e : facade.elements) {
    // Row 10 and column 40 single out the upper right window. The pointer stays valid because
    // facade is const and outlives it.
    if (e.className == "window" && e.box.y == 10 && e.box.x == 40) window = &e;
  }
  ASSERT_NE(window, nullptr);
  std::vector<std::string> symbols, rules;
  const std::vector<ElementNode> path = facade.path(*window);
  for (const ElementNode& a : path) {
    symbols.push_back(a.symbol);
    // Keeps only what follows the last space. Without a space, find_last_of gives npos, and adding
    // 1 wraps to 0, so the whole string is kept.
    rules.push_back(a.rule.substr(a.rule.find_last_of(' ') + 1));  // expanded: "N : name"
  }
  EXPECT_EQ(symbols.back(), "bay");
  // The path runs from the root down and leaves out the window itself. The root's own symbol is
  // skipped in this comparison, though its rule, storeys, is checked below.
  EXPECT_EQ(std::vector<std::string>(symbols.begin() + 1, symbols.end()),
            (std::vector<std::string>{"upper", "storey", "tile", "bay"}));
  EXPECT_EQ(rules, (std::vector<std::string>{"storeys", "roof", "tiles", "bay", "sill"}));
  // The node after the root is the upper part, the shape that rule 1, roof, replaces, so its id
  // must be that rule's left-hand side.
  EXPECT_EQ(path[1].symbolId, kernel_.grammar().rule(1).lhs());
}

// The label image of a parse and its elements painted back in order agree pixel for pixel.
class PaintedBack : public FacadeElementsTest, public ::testing::WithParamInterface<bool> {};

// Neighbouring boxes overlap by their shared edge: column 10 lies both in the wall 0-10 and in the
// window 10-30. The later element wins such a pixel, so a change in the order of the elements
// shows up here even when every box is right.
TEST_P(PaintedBack, ElementsPaintTheLabelImage) {
  if (GetParam()) {
    deriveTwoStoreys();
  } else {
    // A relative path, so the tests must run from the directory that holds grammars.
    load("grammars/four_color.xml");
    kernel_.driver().derive(
        kernel_.derivation(), test::defaultFacadeSequence(), 480, 360, kernel_.grammar());
  }
  const ResultWriter writer(path("p"));
  writer.writeLabels(kernel_);
  const FacadeElements written = writer.writeElements(kernel_);
  const FacadeElements read = readFacadeElements(path("p_elements.json"));
  // Reads the labels with the channels and depth they were stored with. The default flag would
  // turn them into a three-channel picture, which countNonZero does not accept.
  const cv::Mat labels = cv::imread(path("p_labels.png"), cv::IMREAD_UNCHANGED);
  cv::Mat painted;
  // Comparing two matrices needs the same type on both sides, so the painted labels are converted
  // to that of the file.
  paintElements(read).convertTo(painted, labels.type());
  ASSERT_EQ(painted.size(), labels.size());
  EXPECT_EQ(cv::countNonZero(painted != labels), 0);
  // What was read is what was written.
  ASSERT_EQ(read.elements.size(), written.elements.size());
  for (std::size_t i = 0; i < read.elements.size(); ++i) {
    EXPECT_EQ(read.elements[i].box, written.elements[i].box);
    EXPECT_EQ(read.elements[i].className, written.elements[i].className);
    EXPECT_EQ(read.elements[i].floor, written.elements[i].floor);
    EXPECT_EQ(read.elements[i].parent, written.elements[i].parent);
  }
  EXPECT_EQ(read.nodes, written.nodes);
  EXPECT_EQ(read.floors, written.floors);
  EXPECT_EQ(read.columns, written.columns);
}

// The parameter picks the grammar: true is the small one written by the fixture, false the default
// facade from disk.
INSTANTIATE_TEST_SUITE_P(Grammars,
                         PaintedBack,
                         ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? std::string("TwoStoreys") : std::string("Default");
                         });

// Every inner node of the tree is written once, and each element's path, followed up the table
// of the file read back, names the leaf's ancestors in the tree.
TEST_F(FacadeElementsTest, PathsReadBackThroughTheTableAreTheTreesAncestors) {
  load("grammars/four_color.xml");
  kernel_.driver().derive(
      kernel_.derivation(), test::defaultFacadeSequence(), 480, 360, kernel_.grammar());
  ResultWriter(path("p")).writeElements(kernel_);
  const FacadeElements read = readFacadeElements(path("p_elements.json"));
  const Shape2D& tree = kernel_.derivation();
  int inner = 0;
  // Nodes with children are the ones that can be ancestors; leaves become elements instead, so the
  // two counts together account for the whole tree.
  for (const ShapeNode& n : tree) inner += n.childCount() > 0 ? 1 : 0;
  EXPECT_EQ(read.nodes.size(), static_cast<std::size_t>(inner));
  // Fatal, because the loop below walks leaves and elements in step and indexes the elements by
  // the leaf's position.
  ASSERT_EQ(read.elements.size(), static_cast<std::size_t>(tree.leafCount()));
  std::size_t i = 0, longest = 0;
  for (const ShapeNode& leaf : tree.leaves()) {
    std::vector<std::pair<std::string, int>> ancestors;
    for (const ShapeNode* n = leaf.parent(); n != nullptr; n = n->parent()) {
      // Climbing from the leaf meets the nearest ancestor first, while path() lists the root
      // first, hence the insertion at the front.
      ancestors.insert(ancestors.begin(), {n->data().bs.name, n->data().bs.id});
    }
    std::vector<std::pair<std::string, int>> followed;
    for (const ElementNode& n : read.path(read.elements[i]))
      followed.emplace_back(n.symbol, n.symbolId);
    EXPECT_EQ(followed, ancestors) << "element " << i;
    longest = std::max(longest, ancestors.size());
    ++i;
  }
  EXPECT_GT(longest, 5u);  // deep enough that sharing the table matters
}

TEST_F(FacadeElementsTest, DefaultFacadeHasItsWindowBandsAsFloors) {
  load("grammars/four_color.xml");
  kernel_.driver().derive(
      kernel_.derivation(), test::defaultFacadeSequence(), 480, 360, kernel_.grammar());
  const FacadeElements facade = describe();
  // The ground floor (y 0-100) and the window bands (y 120-200, 230-290) as rows of 360.
  EXPECT_EQ(facade.floors, (std::vector<ElementBand>{{260, 100}, {160, 80}, {70, 60}}));
  const FacadeMeasures m = measureFacade(facade);
  // Two bands of four windows each; the ground floor holds the door between two shop windows.
  EXPECT_EQ(m.floors, 3);
  // All windows of the facade together: 2 + 4 + 4 over the three floors.
  EXPECT_EQ(m.windowWidth.count, 10);
  ASSERT_EQ(m.perFloor.size(), 3u);
  EXPECT_EQ(m.perFloor[0].windows, 2);
  EXPECT_EQ(m.perFloor[1].windows, 4);
  EXPECT_EQ(m.perFloor[2].windows, 4);
}

// Walks the drawing as a stream and matches rectangles to elements by their order in the document,
// so the drawing has to keep the order of the elements.
TEST_F(FacadeElementsTest, SvgIsWellFormedWithOneRectanglePerElementAndALegend) {
  deriveTwoStoreys();
  const FacadeElements facade = describe();
  QXmlStreamReader xml(facadeSvg(facade, "photo.png"));
  int rects = 0, legend_texts = 0, images = 0;
  QString group;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto a = xml.attributes();
    if (xml.name() == u"svg") EXPECT_EQ(xml.namespaceUri(), u"http://www.w3.org/2000/svg");
    // Holds the id of the group opened last and is not reset when a group closes. It separates the
    // rectangles of the elements from those in other groups, such as the legend.
    if (xml.name() == u"g") group = a.value("id").toString();
    if (xml.name() == u"image") {
      ++images;
      EXPECT_EQ(a.value("href"), u"photo.png");
    }
    if (xml.name() == u"text" && group == "legend") ++legend_texts;
    if (xml.name() != u"rect" || group != "elements") continue;
    // Guards the index used next: one rectangle too many fails here rather than reading past the
    // end.
    ASSERT_LT(rects, static_cast<int>(facade.elements.size()));
    const FacadeElement& e = facade.elements[rects++];
    EXPECT_EQ(a.value("class"), QString::fromStdString(e.className));
    EXPECT_EQ(cv::Rect(a.value("x").toInt(),
                       a.value("y").toInt(),
                       a.value("width").toInt(),
                       a.value("height").toInt()),
              e.box);
    const std::map<std::string, QString> fills = {
        {"wall", "#800000"}, {"window", "#000080"}, {"sky", "#008080"}};
    EXPECT_EQ(a.value("fill").toString(), fills.at(e.className));
  }
  // The reader also reaches its end on malformed XML, so the loop stops either way and only this
  // check tells the two cases apart.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(rects, static_cast<int>(facade.elements.size()));
  EXPECT_EQ(legend_texts, 3);
  EXPECT_EQ(images, 1);
}

// 100 x 100: wall everywhere, sky over the top 10 rows, three windows on the ground floor
// (rows 60-99) and two on the floor above (rows 20-59).
const char kHandMade[] = R"({
  "format": "lintra-elements", "version": 2, "width": 100, "height": 100,
  "classes": [{"name": "wall", "color": "#800000"}, {"name": "window", "color": "#000080"},
              {"name": "sky", "color": "#008080"}],
  "floors": [{"y": 60, "size": 40}, {"y": 20, "size": 40}],
  "columns": [],
  "nodes": [{"id": 0, "symbol": "facade", "symbol_id": -1, "rule": "storeys", "parent": -1},
            {"id": 1, "symbol": "storey", "symbol_id": 3, "rule": "bays", "parent": 0}],
  "elements": [
    {"class": "wall", "box": [0, 0, 100, 100], "parent": 0, "floor": -1, "column": -1},
    {"class": "sky", "box": [0, 0, 100, 10], "parent": 0, "floor": -1, "column": -1},
    {"class": "window", "box": [70, 70, 20, 20], "parent": 1, "floor": 0, "column": -1},
    {"class": "window", "box": [10, 70, 10, 20], "parent": 1, "floor": 0, "column": -1},
    {"class": "window", "box": [40, 70, 10, 20], "parent": 1, "floor": 0, "column": -1},
    {"class": "window", "box": [10, 30, 10, 10], "parent": 1, "floor": 1, "column": -1},
    {"class": "window", "box": [50, 30, 10, 10], "parent": 1, "floor": 1, "column": -1}]
})";

// The first version of the file: a whole path in every element. Both windows lie in the same
// storey of the same façade; the sky has an ancestry of its own.
const char kFirstVersion[] = R"({
  "format": "lintra-elements", "version": 1, "width": 10, "height": 10,
  "classes": [{"name": "window", "color": "#000080"}, {"name": "sky", "color": "#008080"}],
  "floors": [], "columns": [],
  "elements": [
    {"class": "window", "box": [0, 5, 2, 2], "floor": -1, "column": -1,
     "path": [{"symbol": "facade", "id": -1, "rule": "storeys"},
              {"symbol": "storey", "id": 3, "rule": "bays"}]},
    {"class": "window", "box": [5, 5, 2, 2], "floor": -1, "column": -1,
     "path": [{"symbol": "facade", "id": -1, "rule": "storeys"},
              {"symbol": "storey", "id": 3, "rule": "bays"}]},
    {"class": "sky", "box": [0, 0, 10, 2], "floor": -1, "column": -1,
     "path": [{"symbol": "facade", "id": -1, "rule": "storeys"},
              {"symbol": "roof", "id": 4, "rule": ""}]},
    {"class": "sky", "box": [0, 0, 10, 10], "floor": -1, "column": -1}]
})";

// Equal beginnings of paths are merged. The two windows share facade and storey, so both point at
// node 1; the first sky shares only facade and gets node 2 under node 0. An element without a path
// gets parent -1 and an empty path.
TEST_F(FacadeElementsTest, FirstVersionPathsBecomeOneTableOfTheirAncestries) {
  std::ofstream(path("old.json")) << kFirstVersion;
  const FacadeElements f = readFacadeElements(path("old.json"));
  const std::vector<ElementNode> nodes = {
      {"facade", -1, "storeys", -1}, {"storey", 3, "bays", 0}, {"roof", 4, "", 0}};
  EXPECT_EQ(f.nodes, nodes);
  ASSERT_EQ(f.elements.size(), 4u);
  EXPECT_EQ(f.elements[0].parent, 1);
  EXPECT_EQ(f.elements[1].parent, 1);
  EXPECT_EQ(f.elements[2].parent, 2);
  EXPECT_EQ(f.elements[3].parent, -1);
  EXPECT_EQ(f.path(f.elements[2]), (std::vector<ElementNode>{nodes[0], nodes[2]}));
  EXPECT_TRUE(f.path(f.elements[3]).empty());
  // Written again, it is the current version and reads back the same.
  std::ofstream(path("new.json")) << QJsonDocument(f.toJson()).toJson().toStdString();
  const FacadeElements again = readFacadeElements(path("new.json"));
  EXPECT_EQ(again.nodes, f.nodes);
  for (std::size_t i = 0; i < f.elements.size(); ++i) {
    EXPECT_EQ(again.elements[i].parent, f.elements[i].parent);
    EXPECT_EQ(again.elements[i].box, f.elements[i].box);
  }
}

TEST_F(FacadeElementsTest, MeasuresOfAHandMadeElementsFile) {
  std::ofstream(path("m.json")) << kHandMade;
  const FacadeMeasures m = measureFacade(readFacadeElements(path("m.json")));
  // Areas count visible pixels, later elements covering earlier ones. The sky has 100 x 10 = 1000,
  // the windows 400 + 200 + 200 + 100 + 100 = 1000, and the wall keeps 10000 - 2000 = 8000.
  EXPECT_EQ(m.classArea.at("sky"), 1000);
  EXPECT_EQ(m.classArea.at("window"), 1000);
  EXPECT_EQ(m.classArea.at("wall"), 8000);
  // The divisor is windows plus visible wall, 1000 + 8000; the sky is left out.
  EXPECT_DOUBLE_EQ(m.windowToWall, 1000.0 / 9000.0);
  EXPECT_EQ(m.floors, 2);
  EXPECT_DOUBLE_EQ(m.windowsPerFloor.mean, 2.5);
  EXPECT_DOUBLE_EQ(m.windowsPerFloor.stddev, 0.5);
  EXPECT_DOUBLE_EQ(m.windowWidth.mean, 12.0);
  // Deviations divide by the count, not by the count less one. Widths 20, 10, 10, 10, 10 have mean
  // 12 and squared deviations 64 + 4 x 4 = 80, and 80 / 5 = 16 gives 4. Heights 20, 20, 20, 10, 10
  // give 120 / 5 = 24 in the same way.
  EXPECT_DOUBLE_EQ(m.windowWidth.stddev, 4.0);
  EXPECT_DOUBLE_EQ(m.windowHeight.mean, 16.0);
  EXPECT_DOUBLE_EQ(m.windowHeight.stddev, std::sqrt(24.0));
  // Gaps 20 and 20 below (windows unordered in the file), 30 above.
  EXPECT_EQ(m.windowSpacing.count, 3);
  EXPECT_DOUBLE_EQ(m.windowSpacing.mean, 70.0 / 3.0);
  ASSERT_EQ(m.perFloor.size(), 2u);
  EXPECT_EQ(m.perFloor[0].windows, 3);
  EXPECT_DOUBLE_EQ(m.perFloor[0].windowSpacing.mean, 20.0);
  EXPECT_DOUBLE_EQ(m.perFloor[0].windowSpacing.stddev, 0.0);
  EXPECT_DOUBLE_EQ(m.perFloor[1].windowWidth.mean, 10.0);
  EXPECT_DOUBLE_EQ(m.perFloor[1].windowSpacing.mean, 30.0);
  // The JSON form carries the same figures.
  const QJsonObject json = m.toJson();
  EXPECT_EQ(json.value("floors").toInt(), 2);
  EXPECT_DOUBLE_EQ(json.value("window_width").toObject().value("stddev").toDouble(), 4.0);
}

// One fault, made by a single replacement in a file that is otherwise accepted, so the error can
// only come from that change.
struct BadFile {
  const char* name;
  const char* from;  // replaced in kHandMade
  const char* to;
  // A part of the error text that must appear; the rest of the wording is free to change.
  const char* message;
};

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would bring
// in that base a second time.
class BadElementsFile : public FacadeElementsTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadElementsFile, IsRejectedNamingTheFault) {
  std::string text = kHandMade;
  const std::string from = GetParam().from;
  // Stops a case from going stale: if kHandMade is edited so that the text is no longer there, the
  // test fails instead of reading an unchanged file.
  ASSERT_NE(text.find(from), std::string::npos);
  // Only the first match is replaced, so each pattern must first occur at the place meant. The
  // parent -1 followed by a brace, for example, is that of node 0, since the elements have a comma
  // there.
  text.replace(text.find(from), from.size(), GetParam().to);
  std::ofstream(path("bad.json")) << text;
  try {
    // Must throw a runtime_error whose text holds both the fault and the file name; returning
    // normally counts as a failure.
    readFacadeElements(path("bad.json"));
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos) << e.what();
  }
}

// Range cases go just past the end: the file has two floors and two nodes, so index 2 is the first
// bad one for both. The names become parts of test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults,
    BadElementsFile,
    ::testing::Values(BadFile{"OtherFormat", "lintra-elements", "labelme", "format"},
                      BadFile{"ShortBox", "[0, 0, 100, 10]", "[0, 0, 100]", "box"},
                      BadFile{"FloorOutOfRange", "\"floor\": 1,", "\"floor\": 2,", "floor"},
                      BadFile{"BadColour", "#800000", "red", "colour"},
                      BadFile{"NoJson", "{\n  \"format\"", "[\n  \"format\"", "JSON"},
                      BadFile{"LaterVersion", "\"version\": 2", "\"version\": 3", "version"},
                      BadFile{
                          "NodeParentNotEarlier", "\"parent\": -1}", "\"parent\": 1}", "node 0"},
                      BadFile{"NodeIdNotItsPlace", "\"id\": 1", "\"id\": 7", "node 1"},
                      BadFile{"ElementParentOutOfRange",
                              "\"parent\": 1, \"floor\": 1",
                              "\"parent\": 2, \"floor\": 1",
                              "parent"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lintra
