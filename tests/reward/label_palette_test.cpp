#include "reward/label_palette.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <variant>

#include "support/scratch_dir.h"

namespace lintra {
namespace {

using testing::HasSubstr;

// The classes of a small façade grammar, as fromGrammar would give them.
EvaluationClasses grammarClasses() {
  EvaluationClasses classes;
  classes.names = {"wall", "window", "door", "sky", "balcony"};
  for (int c = 0; c < classes.count(); ++c) classes.colour_to_class[Color(c, c, c)] = c;
  return classes;
}

struct Rgb {
  int r, g, b;
};

// One pixel of a hand-made label file, and the grammar class it must read as ("" for none).
struct Pixel {
  std::variant<Rgb, int> value;  // colour, or an index of an index image
  std::string expected;
};

struct PaletteCase {
  std::string name;
  std::string palette;
  std::string mapping;  // --map text, empty for none
  std::vector<Pixel> pixels;
  std::int64_t ignored;  // pixels of dataset classes the grammar lacks
  std::int64_t unknown;  // pixels of values in no palette
};

// The values are those the datasets publish, written out here rather than taken from the
// palette tables, so that a wrong table entry fails.
const PaletteCase kCases[] = {
    {"labelmefacade",
     "labelmefacade",
     "building=wall",
     {{Rgb{128, 0, 0}, "wall"},
      {Rgb{0, 0, 128}, "window"},
      {Rgb{128, 128, 0}, "door"},
      {Rgb{0, 128, 128}, "sky"},
      {Rgb{0, 128, 0}, ""},    // vegetation: no grammar class
      {Rgb{0, 0, 0}, ""},      // various
      {Rgb{128, 64, 0}, ""}},  // road
     3,
     0},
    {"etrims",
     "eTRIMS",  // any case
     "building=wall,car=ignored",
     {{Rgb{128, 0, 0}, "wall"},
      {Rgb{0, 0, 128}, "window"},
      {Rgb{128, 0, 128}, ""},    // car
      {Rgb{128, 128, 128}, ""},  // pavement
      {Rgb{0, 0, 0}, ""}},       // unlabelled background: neither ignored nor unknown
     2,
     0},
    {"ecp",
     "ecp",
     "",
     {{Rgb{255, 0, 0}, "window"},
      {Rgb{255, 255, 0}, "wall"},
      {Rgb{128, 0, 255}, "balcony"},
      {Rgb{255, 128, 0}, "door"},
      {Rgb{128, 255, 255}, "sky"},
      {Rgb{0, 0, 255}, ""},      // roof
      {Rgb{0, 255, 0}, ""},      // shop
      {Rgb{128, 128, 128}, ""},  // chimney
      {Rgb{0, 0, 0}, ""},        // outlier
      {Rgb{7, 7, 7}, ""}},       // in no palette
     3,
     1},
    {"ecp_mapped",
     "ecp",
     "shop=door,roof=wall,balcony=ignored",
     {{Rgb{0, 255, 0}, "door"}, {Rgb{0, 0, 255}, "wall"}, {Rgb{128, 0, 255}, ""}},
     1,
     0},
    {"parisartdeco",
     "parisartdeco",
     "",
     {{Rgb{255, 0, 0}, "window"},
      {Rgb{255, 255, 0}, "wall"},
      {Rgb{128, 0, 255}, "balcony"},
      {Rgb{255, 128, 0}, "door"},
      {Rgb{0, 0, 255}, ""},       // roof
      {Rgb{128, 128, 128}, ""}},  // the ECP chimney is no ArtDeco class
     1,
     1},
    {"graz50",
     "graz50",
     "",
     {{Rgb{255, 0, 0}, "window"},
      {Rgb{255, 255, 0}, "wall"},
      {Rgb{255, 128, 0}, "door"},
      {Rgb{128, 255, 255}, "sky"},
      {Rgb{128, 0, 255}, ""}},  // no balcony in Graz50
     0,
     1},
    {"cmp",
     "cmp",
     "facade=wall,molding=wall,sill=ignored",
     {{2, "wall"},
      {3, "window"},
      {4, "door"},
      {7, "balcony"},
      {10, "wall"},
      {6, ""},    // sill
      {12, ""},   // shop
      {1, ""},    // background
      {0, ""},    // unlabelled
      {13, ""}},  // in no palette
     3,
     1},
};

class PaletteReading : public testing::TestWithParam<PaletteCase> {};

// Writes the pixels in a row: colour PNG, or for indexes a paletted PNG whose colours are
// unrelated to the indexes (the indexes must be read, not the colours shown).
std::string writeLabelFile(const test::ScratchDir& dir, const PaletteCase& c) {
  const int n = static_cast<int>(c.pixels.size());
  const std::string path = dir.file(c.name + ".png");
  if (std::holds_alternative<int>(c.pixels.front().value)) {
    QImage image(n, 1, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 16; ++i) table.push_back(qRgb(255 - 10 * i, 20 * i % 256, 40));
    image.setColorTable(table);
    for (int x = 0; x < n; ++x)
      image.setPixel(x, 0, static_cast<uint>(std::get<int>(c.pixels[x].value)));
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
  } else {
    cv::Mat image(1, n, CV_8UC3);
    for (int x = 0; x < n; ++x) {
      const Rgb rgb = std::get<Rgb>(c.pixels[x].value);
      image.at<cv::Vec3b>(0, x) = cv::Vec3b(rgb.b, rgb.g, rgb.r);
    }
    EXPECT_TRUE(cv::imwrite(path, image));
  }
  return path;
}

TEST_P(PaletteReading, MapsAHandMadeLabelFile) {
  const PaletteCase& c = GetParam();
  const test::ScratchDir dir("palette");
  const EvaluationClasses grammar = grammarClasses();
  const EvaluationClasses classes = applyPalette(
      grammar,
      loadPalette(c.palette),
      c.mapping.empty() ? std::map<std::string, std::string>{} : parseClassMapping(c.mapping));
  const LabelImage labels = readLabelImage(writeLabelFile(dir, c), classes);
  ASSERT_EQ(labels.classes.cols, static_cast<int>(c.pixels.size()));
  for (std::size_t x = 0; x < c.pixels.size(); ++x) {
    const int cls = labels.classes.at<int>(0, static_cast<int>(x));
    EXPECT_EQ(cls < 0 ? std::string() : grammar.names[static_cast<std::size_t>(cls)],
              c.pixels[x].expected)
        << "pixel " << x;
  }
  std::int64_t ignored = 0;
  for (const auto& [name, n] : labels.ignored) ignored += n;
  EXPECT_EQ(ignored, c.ignored) << labels.describeIgnored();
  EXPECT_EQ(labels.unknownPixels(), c.unknown) << labels.describeUnknown();
}

INSTANTIATE_TEST_SUITE_P(Datasets, PaletteReading, testing::ValuesIn(kCases), [](const auto& info) {
  return info.param.name;
});

TEST(LabelPalette, EveryBuiltInPaletteLoadsAndNamesItsSource) {
  for (const std::string& name : builtinPaletteNames()) {
    const LabelPalette palette = loadPalette(name);
    EXPECT_FALSE(palette.classNames().empty()) << name;
    EXPECT_EQ(palette.name, name);
  }
}

TEST(LabelPalette, ReadsAFileOfColoursAndIndexes) {
  std::istringstream in(
      "# my dataset\n"
      "\n"
      "#ff0000 window\n"
      "255,255,0   wall\n"
      "3 door\n"
      "-1 unlabelled\n"
      "0 stained glass\n");
  const LabelPalette palette = parsePalette(in, "mine.txt");
  EXPECT_EQ(palette.colours.at(Color(255, 0, 0)), "window");
  EXPECT_EQ(palette.colours.at(Color(255, 255, 0)), "wall");
  EXPECT_EQ(palette.indexes.at(3), "door");
  EXPECT_EQ(palette.indexes.at(0), "stained glass");
  EXPECT_THAT(palette.classNames(),
              testing::ElementsAre("door", "stained glass", "wall", "window"));
}

TEST(LabelPalette, ReadsTextMatrixLabelsThroughAPalette) {
  const test::ScratchDir dir("palette");
  std::ofstream(dir.file("labels.txt")) << "1 1 2\n-1 3 9\n";
  std::istringstream in("1 brick\n2 window\n3 tree\n");
  const EvaluationClasses classes =
      applyPalette(grammarClasses(), parsePalette(in, "p"), parseClassMapping("brick=wall"));
  const LabelImage labels = readLabelImage(dir.file("labels.txt"), classes);
  ASSERT_EQ(labels.classes.size(), cv::Size(3, 2));
  const int expected[2][3] = {{0, 0, 1},
                              {LabelImage::kNoClass, LabelImage::kNoClass, LabelImage::kNoClass}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(labels.classes.at<int>(y, x), expected[y][x]) << x << "," << y;
  }
  EXPECT_EQ(labels.ignored.at("tree"), 1);          // a class the grammar lacks
  EXPECT_EQ(labels.unknown.at("index 9"), 1);       // in no palette, reported
  EXPECT_EQ(labels.unknown.count("index -1"), 0u);  // -1: unlabelled, not reported
  EXPECT_THAT(labels.describeUnknown(), HasSubstr("index 9: 1"));
  EXPECT_THAT(labels.describeIgnored(), HasSubstr("tree: 1"));
}

// A palette's tables replace the grammar's numbering: label indexes read through a palette of
// colours alone are of no class, not the grammar's classes 1, 2, ...
TEST(LabelPalette, ReadsIndexesOnlyThroughItsOwnTable) {
  const test::ScratchDir dir("palette");
  std::ofstream(dir.file("labels.txt")) << "1 2 3\n";
  const LabelImage plain = readLabelImage(dir.file("labels.txt"), grammarClasses());
  EXPECT_EQ(plain.classes.at<int>(0, 2), 2);
  const LabelImage through = readLabelImage(dir.file("labels.txt"),
                                            applyPalette(grammarClasses(), loadPalette("ecp"), {}));
  EXPECT_EQ(cv::countNonZero(through.classes == LabelImage::kNoClass), 3);
  EXPECT_EQ(through.unknownPixels(), 3);
}

struct ErrorCase {
  std::string name;
  std::function<void()> run;
  std::string message;
};

class PaletteErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(PaletteErrors, NameWhatIsWrong) {
  try {
    GetParam().run();
    FAIL() << "no error";
  } catch (const EvaluationError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
}

void parseText(const std::string& text) {
  std::istringstream in(text);
  parsePalette(in, "p.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    PaletteErrors,
    testing::Values(
        ErrorCase{"unknown_palette",
                  [] { loadPalette("/no/such/palette"); },
                  "neither a built-in palette (cmp, ecp, etrims, graz50"},
        ErrorCase{"map_to_unknown_class",
                  [] {
                    applyPalette(grammarClasses(), loadPalette("ecp"), {{"shop", "store"}});
                  },
                  "the grammar has no class store"},
        ErrorCase{"map_from_unknown_class",
                  [] {
                    applyPalette(grammarClasses(), loadPalette("cmp"), {{"sky", "wall"}});
                  },
                  "the palette cmp has no class sky"},
        ErrorCase{"map_without_equals", [] { parseClassMapping("door"); }, "\"door\" is not"},
        ErrorCase{"map_twice", [] { parseClassMapping("a=b,a=c"); }, "the class a twice"},
        ErrorCase{"bad_value", [] { parseText("12,300,0 wall\n"); }, "p.txt:1: \"12,300,0\""},
        ErrorCase{
            "no_name", [] { parseText("\n#ff0000\n"); }, "p.txt:2: \"#ff0000\" names no class"},
        ErrorCase{"twice", [] { parseText("4 a\n4 b\n"); }, "p.txt:2: the index 4 is given twice"},
        ErrorCase{"empty", [] { parseText("# nothing\n"); }, "holds no palette entry"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lintra
