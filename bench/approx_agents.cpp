// Learning curves of the approximating agents against tabular Q-learning on the default
// grammar: best greedy return after 200, 1,000 and 5,000 episodes, and the cost of an episode.
// Every agent runs from the same seed on the same environment. The reward is the simple one on
// a LabelMe façade label image (LINTRA_FACADE_LABELS or the shared data set), scaled to 320
// pixels wide; without one, a painted façade layout stands in. The staged agents refine after
// 200 and 1,000 episodes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "grammar/grammar2d.h"
#include "grammar/python_wrap2d.h"
#include "rl/agent_factory.h"
#include "rl/approx_2d_agents.h"
#include "rl/environment.h"
#include "rl/learning_loop.h"

namespace {

using namespace lintra;

constexpr int kEpisodes = 5000;
constexpr unsigned kSeed = 12345;
const std::vector<int> kStages = {200, 800, 4000};

// Wall, window rows, a door and a sky band in the grammar's class colours (BGR).
cv::Mat paintedFacade() {
  cv::Mat m(240, 320, CV_8UC3, cv::Scalar(0, 0, 128));
  cv::rectangle(m, cv::Rect(0, 0, 320, 40), cv::Scalar(128, 128, 0), cv::FILLED);
  for (int floor = 0; floor < 3; ++floor)
    for (int t = 0; t < 5; ++t)
      cv::rectangle(
          m, cv::Rect(15 + 64 * t, 55 + 50 * floor, 34, 30), cv::Scalar(128, 0, 0), cv::FILLED);
  cv::rectangle(m, cv::Rect(140, 200, 40, 40), cv::Scalar(0, 128, 128), cv::FILLED);
  return m;
}

struct Setup {
  Grammar2D grammar;
  Environment env;
  Array<double> grey;
  std::string dir;
  std::string source;
};

const Setup& setup() {
  static const Setup s = [] {
    Setup s;
    s.dir = (std::filesystem::temp_directory_path() / "lintra_bench_approx").string();
    std::filesystem::create_directories(s.dir);
    startInterpreter();
    std::cout.setstate(std::ios::failbit);  // the grammar and agents report as they build
    s.grammar.load(std::string(LINTRA_SOURCE_DIR) + "/grammars/four_color.xml", true);
    std::cout.clear();
    const char* env = std::getenv("LINTRA_FACADE_LABELS");
    const std::string shared =
        "/work/shared/data/labelmefacade/labels/05june05_static_street_boston__p1010756.png";
    const std::string path = env != nullptr ? env : shared;
    cv::Mat labels = cv::imread(path, cv::IMREAD_COLOR);
    s.source = labels.empty() ? "painted layout" : path;
    if (labels.empty()) labels = paintedFacade();
    const double scale = 320.0 / labels.cols;
    cv::resize(labels, labels, cv::Size(), scale, scale, cv::INTER_NEAREST);
    const std::string labelFile = s.dir + "/labels.png";
    cv::imwrite(labelFile, labels);
    cv::Mat grey;
    cv::cvtColor(labels, grey, cv::COLOR_BGR2GRAY);
    s.grey = Array<double>(grey.cols, grey.rows);
    for (int y = 0; y < grey.rows; ++y)
      for (int x = 0; x < grey.cols; ++x) s.grey(x, y) = grey.at<unsigned char>(y, x);
    s.env.setRules(s.grammar);
    s.env.setReward(SimpleReward(labelFile, s.grammar.classMap()));
    s.env.setDerivation(Shape2D(labelFile));
    return s;
  }();
  return s;
}

void BM_Learning(benchmark::State& state, const std::string& type) {
  const Setup& s = setup();
  for (auto _ : state) {
    AgentConfig config(s.grammar,
                       s.dir + "/" + type,
                       s.grey,
                       kEpisodes,
                       makePolicy("e-dd", "exp", 1.0, 0.01, kEpisodes, 1.0));
    if (type == "CoarseFine" || type == "Adaptive") config.stageCounts = kStages;
    std::cout.setstate(std::ios::failbit);
    std::unique_ptr<Agent> agent = makeAgent(config, type);
    Environment env(s.env);
    std::vector<double> best;
    double top = -1e300;
    const auto start = std::chrono::steady_clock::now();
    LearningOptions options;
    options.episodes = kEpisodes;
    options.seed = seedRandom(kSeed);
    // The staged agents refine between their stages through the loop's episode-end hook.
    const LearningSummary summary = runLearning(*agent, env, options);
    for (double g : summary.greedyReturns) {
      top = std::max(top, g);
      best.push_back(top);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout.clear();
    state.counters["best_200"] = best.at(199);
    state.counters["best_1000"] = best.at(999);
    state.counters["best_5000"] = best.at(kEpisodes - 1);
    state.counters["ms_per_episode"] = 1e3 * seconds / kEpisodes;
  }
  state.SetLabel(s.source);
}

BENCHMARK_CAPTURE(BM_Learning, Qlearning, std::string("Qlearning"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Learning, SmoothQ, std::string("SmoothQ"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Learning, ApproxQ, std::string("ApproxQ"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Learning, Approx2D, std::string("Approx2D"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Learning, CoarseFine, std::string("CoarseFine"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Learning, Adaptive, std::string("Adaptive"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Learning, Q2D, std::string("Q2D"))->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
