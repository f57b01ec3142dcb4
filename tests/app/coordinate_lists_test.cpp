#include "app/coordinate_lists.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace lintra {
namespace {

struct GoodConstraint {
  const char* text;
  ConstraintBox box;
};

TEST(CoordinateLists, ParsesConstraints) {
  const GoodConstraint cases[] = {
      {"window:10,20,30,40", {"window", 10, 20, 30, 40}},
      {" front door :  -5 , 0,1 , 2 ", {"front door", -5, 0, 1, 2}},
      {"a:b:1,2,3,4", {"a:b", 1, 2, 3, 4}},  // the last ':' ends the class name
      {"wall:+3,4,5,6", {"wall", 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    const ConstraintBox box = parseConstraint(c.text);
    EXPECT_EQ(box, c.box) << c.text;
  }
  const ConstraintBox box = parseConstraint("w:10,20,30,40");
  EXPECT_EQ(box.lastX(), 39);
  EXPECT_EQ(box.lastY(), 59);
}

struct BadList {
  std::string text;
  const char* token;  // the part of the text the message must name
};

template <typename Parser>
void expectRefused(Parser parse, const BadList& c) {
  try {
    parse(c.text);
    ADD_FAILURE() << c.text << " was accepted";
  } catch (const CoordinateListError& e) {
    EXPECT_NE(std::string(e.what()).find(c.token), std::string::npos) << e.what();
  }
}

TEST(CoordinateLists, RefusesBadConstraintsNamingTheToken) {
  const BadList cases[] = {
      {"window1,2,3,4", "window1,2,3,4"},
      {" :1,2,3,4", "CLASS"},
      {"window:1,2,3", "\"1,2,3\""},
      {"window:1,2,3,4,5", "\"1,2,3,4,5\""},
      {"window:1,,3,4", "Y \"\""},
      {"window:1,2.5,3,4", "\"2.5\""},
      {"window:x,2,3,4", "X \"x\""},
      {"window:1,2,0,4", "W \"0\""},
      {"window:1,2,3,-4", "H \"-4\""},
      {"window:1,2,99999999999,4", "\"99999999999\""},
      {"window:" + std::to_string(INT_MAX) + ",0,2,1", "beyond"},  // far corner overflows
  };
  for (const auto& c : cases) expectRefused(parseConstraint, c);
}

TEST(CoordinateLists, ResolvesClassNames) {
  const ClassMap classes{{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  EXPECT_EQ(classColor("window", classes), Color(0, 0, 128));
  try {
    classColor("roof", classes);
    ADD_FAILURE() << "roof was accepted";
  } catch (const CoordinateListError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("'roof'"), std::string::npos) << message;
    EXPECT_NE(message.find("wall"), std::string::npos) << message;
    EXPECT_NE(message.find("window"), std::string::npos) << message;
  }
}

TEST(CoordinateLists, ParsesFourCorners) {
  const Corners c = parseCorners(" 1,2 3.5,4;5,6 \t 7,+8 ");
  EXPECT_EQ(c[0], cv::Point2d(1, 2));
  EXPECT_EQ(c[1], cv::Point2d(3.5, 4));
  EXPECT_EQ(c[3], cv::Point2d(7, 8));
}

TEST(CoordinateLists, RefusesBadCornersNamingTheToken) {
  const BadList cases[] = {
      {"", "0 points"},
      {"1,2 3,4 5,6", "3 points"},
      {"1,2 3,4 5,6 7,8 9,9", "5 points"},
      {"1,2 3,4 5,6 7", "point 4 \"7\""},
      {"a,b 1,2 3,4 5,6", "point 1 \"a,b\""},
      {"1,2 3,,4 5,6 7,8", "point 2 \"3,,4\""},
      {"1,2 3,4 nan,6 7,8", "\"nan,6\""},
      {"1,2 3,4 5,6 7,1e999", "\"7,1e999\""},
      {"1,2 3,4 5,6 inf,8", "\"inf,8\""},
  };
  for (const auto& c : cases) expectRefused(parseCorners, c);
}

}  // namespace
}  // namespace lintra
