/*
 * Builds a small parsing problem on disk and in memory for the learning tests. The constructor
 * works in a fixed order: the directory comes first, the grammar and label image are written into
 * it, and the reward and environment are then built from the loaded grammar and the image path.
 * Agents are made on demand from that state, while the rule helpers turn cut positions into
 * indices that rely on the order of the grammar text.
 */
#include "rl_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "grammar/python_wrap2d.h"
#include "numeric/image_convert.h"
#include "support/scratch_dir.h"

namespace lintra::test {
namespace {

// These must equal the colours in the grammar text below, since the reward matches the painted
// image against the grammar's class map.
const Color kWall(128, 0, 0);
const Color kWindow(0, 0, 128);
const Color kDoor(128, 128, 0);

std::string fixtureGrammar(bool subtaskBlock) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Grammar>
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Shape name="door"><Color>@128 128 0</Color></Shape>
)";
  if (subtaskBlock)
    xml += R"(  <Shape name="block" subtask="1"/>
)";
  // The order of the two rules matters: "columns" expands to indices 0 to 3 and "rows" to 4 to 7,
  // which cutRule, sizeRule and blockId count on.
  xml +=
      R"(  <NumericalParameter name="rlfx_cut"><Variable step="4">4 16</Variable><Unit>Absolute</Unit></NumericalParameter>
  <NumericalParameter name="rlfx_size"><Variable step="2">2 8</Variable><Unit>Absolute</Unit></NumericalParameter>
  <Rule name="columns">
    <Shape name="Axiom"/>
    <Split>
      <Shape name="wall"/><Shape name="block"/><Shape name="wall"/>
      <NumericalParameter name="rlfx_cut"/><Axis>x</Axis><Mode>first</Mode>
    </Split>
  </Rule>
  <Rule name="rows">
    <Shape name="block"/>
    <Split>
      <Shape name="window"/><Shape name="door"/><Shape name="door"/>
      <NumericalParameter name="rlfx_size"/><Axis>x</Axis><Mode>first</Mode>
    </Split>
  </Rule>
</Grammar>
)";
  return xml;
}

}  // namespace

std::string makeTempDir(const std::string& tag) {
  // Kept until the process ends: callers hold only the path.
  static std::vector<std::unique_ptr<ScratchDir>> dirs;
  dirs.push_back(std::make_unique<ScratchDir>("rl_" + tag));
  return dirs.back()->path().string();
}

Grammar2D loadGrammar(const std::string& dir, const std::string& name, const std::string& xml) {
  startInterpreter();
  const std::string path = dir + "/" + name + ".xml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load reads it.
  std::ofstream(path) << xml;
  Grammar2D grammar;
  grammar.load(path, /*expand=*/true);
  return grammar;
}

std::string writeLabelImage(const std::string& path,
                            int width,
                            int height,
                            const std::function<Color(int, int)>& paint) {
  cv::Mat image(height, width, CV_8UC3);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const Color c = paint(x, row);
      // OpenCV keeps pixels in blue, green, red order, and imwrite expects that order.
      image.at<cv::Vec3b>(row, x) = cv::Vec3b(c.b, c.g, c.r);
    }
  }
  cv::imwrite(path, image);
  return path;
}

Environment makeEnvironment(const Grammar2D& grammar, const std::string& labelPath, int mdlCost) {
  Environment env;
  env.setRules(grammar);
  env.setReward(SimpleReward(labelPath, grammar.classMap()));
  env.setDerivation(Shape2D(labelPath));
  env.setMdlCost(mdlCost);
  return env;
}

ParseFixture::ParseFixture(bool subtaskBlock, int mdlCost) {
  dir = makeTempDir("parse");
  grammar = loadGrammar(dir, "fixture", fixtureGrammar(subtaskBlock));
  // PNG is lossless, so the exact class colours survive the round trip. Window columns end before
  // 8 + 6 = 14.
  labelPath = writeLabelImage(dir + "/labels.png", kWidth, kHeight, [](int x, int) {
    if (x < kBestCut) return kWall;
    return x < kBestCut + kBestSize ? kWindow : kDoor;
  });
  reward = std::make_unique<SimpleReward>(labelPath, grammar.classMap());
  env = makeEnvironment(grammar, labelPath, mdlCost);
  grey = Array<double>(kWidth, kHeight);
  grey.fill(128.0);
}

AgentConfig ParseFixture::config(int episodes, const std::string& policy) const {
  return AgentConfig(
      grammar, dir + "/run", grey, episodes, makePolicy(policy, "exp", 1.0, 0.01, episodes, 1.0));
}

std::unique_ptr<Agent> ParseFixture::agent(const std::string& type,
                                           int episodes,
                                           const std::string& policy) const {
  return makeAgent(config(episodes, policy), type);
}

// Cuts 4, 8, 12 and 16 give 0, 1, 2 and 3; other values have no rule of their own.
int ParseFixture::cutRule(int cut) const { return cut / 4 - 1; }
// Skips the four cut rules: size 2 gives 4 + 1 - 1 = 4 and size 6 gives 6.
int ParseFixture::sizeRule(int size) const { return 4 + size / 2 - 1; }

// Rule 4 is the first expanded "rows" rule, so its left-hand side is the block.
int ParseFixture::blockId() const { return grammar.rule(4).lhs(); }

}  // namespace lintra::test
