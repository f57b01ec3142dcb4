#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grammar/color.h"
#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"
#include "numeric/array.h"
#include "reward/reward.h"
#include "rl/agent_factory.h"
#include "rl/environment.h"

namespace lintra::test {

// A 20 x 10 canvas with a known best parse. The grammar cuts the image along x at 4, 8, 12 or
// 16 into a "wall" (left) and a "block" (right), then cuts the block along x at 2, 4, 6 or 8
// into a "window" (left) and a "door" (right). The label image paints columns 0..7 as wall,
// 8..13 as window and 14..19 as door, so the parse (8, 6) labels every pixel right: a return of
// 200, and every other parse scores less. The block's state key is its x position, so the
// second choice is learnt separately for every first one.
struct ParseFixture {
  static constexpr int kWidth = 20;
  static constexpr int kHeight = 10;
  static constexpr double kOptimum = kWidth * kHeight;
  static constexpr int kBestCut = 8;
  static constexpr int kBestSize = 6;

  // `subtaskBlock` marks "block" as a subtask symbol.
  explicit ParseFixture(bool subtaskBlock = false, int mdlCost = 0);

  // Fresh configuration for `episodes` episodes with the named policy kind.
  AgentConfig config(int episodes, const std::string& policy = "e-greedy") const;
  std::unique_ptr<Agent> agent(const std::string& type,
                               int episodes,
                               const std::string& policy = "e-greedy") const;

  // Expanded rule index of the first cut and of the window size (the fixture grammar's order).
  int cutRule(int cut) const;
  int sizeRule(int size) const;
  // Id of the "block" symbol.
  int blockId() const;

  std::string dir;
  std::string labelPath;
  Grammar2D grammar;
  std::unique_ptr<IReward> reward;
  Environment env;
  Array<double> grey;
};

// Writes `xml` to a grammar file in `dir` and loads it expanded.
Grammar2D loadGrammar(const std::string& dir, const std::string& name, const std::string& xml);
// A fresh temporary directory for one test.
std::string makeTempDir(const std::string& tag);
// A label image of width x height; `paint(x, row)` gives the RGB colour of each pixel (rows from
// the top). Returns the file path.
std::string writeLabelImage(const std::string& path,
                            int width,
                            int height,
                            const std::function<Color(int, int)>& paint);
// An environment over a label image with a SimpleReward and the given grammar.
Environment makeEnvironment(const Grammar2D& grammar,
                            const std::string& labelPath,
                            int mdlCost = 0);

}  // namespace lintra::test
