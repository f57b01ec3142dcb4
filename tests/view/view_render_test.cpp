#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "support/scratch_dir.h"
#include "view/viewer2d.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;

const cv::Vec3b kImageColour(200, 100, 50);  // BGR

// A 60 x 100 image of one colour, as a whole-image derivation.
Shape2D plainDerivation() {
  return Shape2D(cv::Mat(100, 60, CV_8UC3, cv::Scalar(200, 100, 50)), "plain");
}

AtomicShape2D leaf(int id, const std::string& name, const Color& color, const Scope2D& scope) {
  return AtomicShape2D(BasicShape2D(id, false, name, color), scope);
}

// Number of pixels of `image` equal to `value` inside and outside `box`.
std::pair<int, int> countInsideOutside(const cv::Mat& image, const cv::Rect& box, cv::Vec3b value) {
  int inside = 0, outside = 0;
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      if (image.at<cv::Vec3b>(r, c) != value) continue;
      (box.contains({c, r}) ? inside : outside)++;
    }
  }
  return {inside, outside};
}

class Viewer2DFiles : public testing::Test {
 protected:
  lintra::test::ScratchDir scratch_{"view"};
  const fs::path& dir_ = scratch_.path();
};

TEST(Viewer2D, StartsWithBlankCanvases) {
  const Viewer2D viewer;
  EXPECT_TRUE(viewer.background().empty());
  EXPECT_EQ(viewer.labelImage().size(), cv::Size(512, 512));
  EXPECT_EQ(viewer.labelImage().type(), CV_8UC3);
  EXPECT_EQ(cv::countNonZero(viewer.labelImage().reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(viewer.mask().reshape(1) != 1), 0);
}

TEST(Viewer2D, UncolouredRootLeavesLabelBlackAndHalvesTheImage) {
  Viewer2D viewer;
  viewer.render(plainDerivation(), false);
  EXPECT_EQ(cv::countNonZero(viewer.labelImage().reshape(1)), 0);
  const cv::Mat out = viewer.composite(0.5);
  EXPECT_EQ(countInsideOutside(out, cv::Rect(0, 0, 60, 100), cv::Vec3b(100, 50, 25)).first, 6000);
  // The background is a copy, not a view of the derivation's pixels.
  EXPECT_NE(viewer.background().data, plainDerivation().image().data);
}

TEST(Viewer2D, PaintsLeafRectangleIncludingBothCornersInBgr) {
  Shape2D d = plainDerivation();
  d.root().appendChild(leaf(0, "window", Color(255, 0, 0), Scope2D(10, 20, 30, 40)));
  Viewer2D viewer;
  viewer.render(d, false);
  // Columns 10..40 and rows 40..80 counted from the top, both ends included.
  const auto [inside, outside] =
      countInsideOutside(viewer.labelImage(), cv::Rect(10, 40, 31, 41), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(inside, 31 * 41);
  EXPECT_EQ(outside, 0);
}

TEST(Viewer2D, OutlinesEveryLeafOnePixelWideAndBlack) {
  Shape2D d = plainDerivation();
  d.root().appendChild(leaf(0, "wall", Color(), Scope2D(10, 20, 30, 40)));  // uncoloured
  Viewer2D viewer;
  viewer.render(d, true);
  const cv::Mat& mask = viewer.mask();
  EXPECT_EQ(mask.at<cv::Vec3b>(40, 25), cv::Vec3b(0, 0, 0));  // top edge
  EXPECT_EQ(mask.at<cv::Vec3b>(80, 25), cv::Vec3b(0, 0, 0));  // bottom edge
  EXPECT_EQ(mask.at<cv::Vec3b>(60, 10), cv::Vec3b(0, 0, 0));  // left edge
  EXPECT_EQ(mask.at<cv::Vec3b>(60, 40), cv::Vec3b(0, 0, 0));  // right edge
  EXPECT_EQ(mask.at<cv::Vec3b>(41, 25), cv::Vec3b(1, 1, 1));
  EXPECT_EQ(mask.at<cv::Vec3b>(60, 11), cv::Vec3b(1, 1, 1));
  EXPECT_EQ(cv::countNonZero(mask.reshape(1) == 0), 3 * (2 * 31 + 2 * 39));
  EXPECT_EQ(cv::countNonZero(viewer.labelImage().reshape(1)), 0);

  const cv::Mat out = viewer.composite(0.5);
  EXPECT_EQ(out.at<cv::Vec3b>(40, 25), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(41, 25), cv::Vec3b(100, 50, 25));
}

TEST(Viewer2D, BlendsLabelOverImageByAlpha) {
  Shape2D d = plainDerivation();
  d.root().appendChild(leaf(0, "w", Color(0, 0, 128), Scope2D(0, 0, 60, 100)));
  Viewer2D viewer;
  viewer.render(d, false);
  EXPECT_EQ(viewer.composite(0.0).at<cv::Vec3b>(50, 30), kImageColour);
  EXPECT_EQ(viewer.composite(1.0).at<cv::Vec3b>(50, 30), cv::Vec3b(128, 0, 0));
  EXPECT_EQ(viewer.composite(0.25).at<cv::Vec3b>(50, 30), cv::Vec3b(182, 75, 38));
}

// A derivation of a picture resized to a third is drawn at the original size, over the original:
// the leaves enlarged by nearest neighbour, the outlines still one pixel wide.
TEST(Viewer2D, DrawsAParseOfAResizedPictureAtTheOriginalSize) {
  Shape2D d = plainDerivation();
  d.root().appendChild(leaf(0, "window", Color(255, 0, 0), Scope2D(10, 20, 30, 40)));
  const cv::Mat original(300, 180, CV_8UC3, cv::Scalar(1, 2, 3));
  Viewer2D viewer;
  viewer.render(d, true, original);
  ASSERT_EQ(viewer.labelImage().size(), original.size());
  EXPECT_EQ(cv::norm(viewer.background(), original, cv::NORM_INF), 0.0);
  // Parsed columns 10..40 and rows 40..80 are original columns 30..122 and rows 120..242.
  const auto [inside, outside] =
      countInsideOutside(viewer.labelImage(), cv::Rect(30, 120, 93, 123), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(inside, 93 * 123);
  EXPECT_EQ(outside, 0);
  // The outline runs through the first original pixel of each corner's parsed pixel.
  const cv::Mat& mask = viewer.mask();
  for (const cv::Point p :
       {cv::Point(60, 120), cv::Point(60, 240), cv::Point(30, 180), cv::Point(120, 180)}) {
    EXPECT_EQ(mask.at<cv::Vec3b>(p), cv::Vec3b(0, 0, 0)) << p;
  }
  EXPECT_EQ(mask.at<cv::Vec3b>(121, 60), cv::Vec3b(1, 1, 1));
  EXPECT_EQ(cv::countNonZero(mask.reshape(1) == 0), 3 * (2 * 91 + 2 * 119));

  viewer.renderLabelIndexes(d, {{"window", 4}, {"image", 1}}, original.size());
  ASSERT_EQ(viewer.labelImage().size(), original.size());
  EXPECT_EQ(viewer.labelImage().at<int>(120, 30), 4);
  EXPECT_EQ(viewer.labelImage().at<int>(119, 30), 0);  // outside every leaf

  EXPECT_THROW(viewer.render(d, true, cv::Mat(300, 180, CV_8UC1)), std::invalid_argument);
}

TEST(Viewer2D, RefusesDerivationsWithoutImage) {
  Viewer2D viewer;
  EXPECT_THROW(viewer.render(Shape2D(), true), std::invalid_argument);
  EXPECT_THROW(viewer.renderLabelIndexes(Shape2D(), {}), std::invalid_argument);
  EXPECT_THROW(appearanceSimilarity(Shape2D(), plainDerivation()), std::invalid_argument);
}

TEST(Viewer2D, LabelIndexesFollowTheSymbolMap) {
  Shape2D d = plainDerivation();
  d.root().appendChild(leaf(0, "wall", Color(), Scope2D(0, 0, 60, 50)));
  d.root().appendChild(leaf(1, "window", Color(), Scope2D(0, 51, 60, 49)));
  Viewer2D viewer;
  viewer.render(d, true);
  viewer.renderLabelIndexes(d, {{"wall", 3}, {"window", 7}});
  const cv::Mat& label = viewer.labelImage();
  EXPECT_TRUE(viewer.background().empty());
  ASSERT_EQ(label.type(), CV_32SC1);
  EXPECT_EQ(label.at<int>(99, 5), 3);  // bottom rows: grammar y near 0
  EXPECT_EQ(label.at<int>(0, 5), 7);
  EXPECT_EQ(cv::countNonZero(label == 0), 0);

  try {
    viewer.renderLabelIndexes(d, {{"wall", 3}});
    ADD_FAILURE() << "missing symbol accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'window'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(viewer.labelImage().at<int>(0, 5), 7) << "a refused call must not half-paint";
}

TEST_F(Viewer2DFiles, SavesWhatItComposesAndReportsUnwritablePaths) {
  Shape2D d = plainDerivation();
  d.root().appendChild(leaf(0, "w", Color(0, 255, 0), Scope2D(5, 5, 20, 20)));
  Viewer2D viewer;
  viewer.render(d, true);
  const std::string path = (dir_ / "seg.png").string();
  viewer.save(path);
  const cv::Mat back = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(cv::norm(back, viewer.composite(0.5), cv::NORM_INF), 0.0);

  for (const fs::path& bad : {dir_ / "missing_dir" / "x.png", dir_ / "x.unknown"}) {
    try {
      viewer.save(bad.string());
      ADD_FAILURE() << bad << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
    }
  }
}

TEST_F(Viewer2DFiles, LabelIndexImageSavesAsIndexes) {
  Shape2D d = plainDerivation();
  d.root().appendChild(leaf(0, "wall", Color(), Scope2D(0, 0, 60, 100)));
  Viewer2D viewer;
  viewer.renderLabelIndexes(d, {{"wall", 2}});
  const std::string path = (dir_ / "labels.png").string();
  viewer.save(path);
  const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.at<unsigned char>(10, 10), 2);
}

TEST(AppearanceSimilarity, CountsPixelsWithEqualLabels) {
  Shape2D a = plainDerivation();
  a.root().appendChild(leaf(0, "wall", Color(128, 0, 0), Scope2D(0, 0, 60, 100)));
  EXPECT_DOUBLE_EQ(appearanceSimilarity(a, a), 1.0);
  EXPECT_DOUBLE_EQ(appearanceSimilarity(a, Shape2D(a)), 1.0);

  // Repaint the top 40 rows (rows 0..39) of a copy in another colour.
  Shape2D b = plainDerivation();
  ShapeNode& wall = b.root().appendChild(leaf(0, "wall", Color(128, 0, 0), Scope2D(0, 0, 60, 100)));
  wall.appendChild(leaf(1, "window", Color(0, 0, 128), Scope2D(0, 61, 60, 39)));
  wall.appendChild(leaf(0, "wall", Color(128, 0, 0), Scope2D(0, 0, 60, 60)));
  EXPECT_DOUBLE_EQ(appearanceSimilarity(a, b), 60.0 / 100.0);
  EXPECT_DOUBLE_EQ(appearanceSimilarity(b, a), 60.0 / 100.0);

  const Shape2D smaller(cv::Mat(50, 60, CV_8UC3, cv::Scalar::all(0)), "small");
  EXPECT_THROW(appearanceSimilarity(a, smaller), std::invalid_argument);
}

}  // namespace
}  // namespace lintra
