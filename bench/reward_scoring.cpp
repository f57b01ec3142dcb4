// Scoring a 1024×768 image with the GMM and with a 10-tree forest, on one thread and on all
// cores (megapixels per second), and the cost of one reward query for small and large boxes, by
// name, by resolved class and as its bare integral-image reads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "numeric/random.h"
#include "reward/gmm_reward.h"
#include "reward/randomized_forest.h"
#include "reward/rf_reward.h"

namespace {

namespace fs = std::filesystem;
using namespace lintra;

const ClassMap kClasses{{Color(128, 0, 0), "wall"},
                        {Color(0, 0, 128), "window"},
                        {Color(128, 128, 0), "door"},
                        {Color(0, 128, 128), "sky"}};

struct Fixture {
  std::string image;
  std::string model;
  std::string forest;
  Fixture() {
    const fs::path dir = fs::temp_directory_path() / "lintra_reward_bench";
    fs::create_directories(dir);
    // A smooth gradient with noise: about 100,000 distinct colours, like a photograph.
    cv::Mat img(768, 1024, CV_8UC3);
    cv::randu(img, 0, 24);
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x)
        img.at<cv::Vec3b>(y, x) += cv::Vec3b(x / 5, y / 4, (x + y) / 8);
    image = (dir / "img.png").string();
    cv::imwrite(image, img);
    Array<unsigned char> example(1024, 768, 3);
    for (int x = 0; x < 1024; ++x)
      for (int y = 0; y < 768; ++y) {
        const Color c = std::next(kClasses.begin(), (x / 256 + y / 384) % 4)->first;
        example(x, y, 0) = c.r;
        example(x, y, 1) = c.g;
        example(x, y, 2) = c.b;
      }
    std::ostringstream quiet;
    auto* old = std::cout.rdbuf(quiet.rdbuf());
    GMMReward learnt(image, kClasses, example, 3, "");
    model = (dir / "gmm.txt").string();
    std::map<int, std::string> names;
    for (const auto& [n, l] : learnt.labels()) names[l] = n;
    learnt.classifier().saveWithNames(model, names);
    RandomizedForest f(4, 0, 10, 10, 675, 0, 255);
    setRandomSeed(3);
    for (int i = 0; i < 20000; ++i) {
      const int x = 7 + randomInt(1010);
      const int y = 7 + randomInt(754);
      f.addSample(Patch(x, y, 15, img), (x / 256 + y / 384) % 4);
    }
    forest = (dir / "forest.rf").string();
    f.saveAs(forest);
    std::cout.rdbuf(old);
  }
};

const Fixture& fixture() {
  static const Fixture kFixture;
  return kFixture;
}

template <typename MakeReward>
void scoring(benchmark::State& state, MakeReward make) {
  fixture();  // built once, outside the timing
  const int threads = static_cast<int>(state.range(0));
  const int before = cv::getNumThreads();
  cv::setNumThreads(threads == 0 ? -1 : threads);
  std::ostringstream quiet;
  auto* old = std::cout.rdbuf(quiet.rdbuf());
  for (auto _ : state) benchmark::DoNotOptimize(make());
  std::cout.rdbuf(old);
  cv::setNumThreads(before);
  state.counters["MPixel/s"] =
      benchmark::Counter(1024.0 * 768.0 / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads == 0 ? cv::getNumThreads() : threads;
}

void BM_GmmScoring(benchmark::State& state) {
  scoring(state,
          [] { return GMMReward(fixture().image, kClasses, fixture().model, 3, "").width(); });
}
BENCHMARK(BM_GmmScoring)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ForestScoring(benchmark::State& state) {
  scoring(state, [] { return RFReward(fixture().image, kClasses, fixture().forest).width(); });
}
BENCHMARK(BM_ForestScoring)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// With `indexed`, the symbols are resolved to classes first, as an environment does; without,
// each query looks its class up by name.
void rewardQuery(benchmark::State& state, bool indexed) {
  std::ostringstream quiet;
  auto* old = std::cout.rdbuf(quiet.rdbuf());
  GMMReward reward(fixture().image, kClasses, fixture().model, 3, "");
  std::cout.rdbuf(old);
  const BasicShape2D wall(0, false, "wall");
  if (indexed) reward.indexSymbols({wall});
  const double side = static_cast<double>(state.range(0));
  const AtomicShape2D shape(wall, Scope2D(3, 5, side, side * 0.7));
  for (auto _ : state) benchmark::DoNotOptimize(reward.reward(shape));
}

void BM_RewardQuery(benchmark::State& state) { rewardQuery(state, false); }
BENCHMARK(BM_RewardQuery)->Arg(4)->Arg(100)->Arg(760);

void BM_RewardQueryIndexed(benchmark::State& state) { rewardQuery(state, true); }
BENCHMARK(BM_RewardQueryIndexed)->Arg(4)->Arg(100)->Arg(760);

// The four integral-image reads a query reduces to: the floor of its cost.
void BM_IntegralReads(benchmark::State& state) {
  std::ostringstream quiet;
  auto* old = std::cout.rdbuf(quiet.rdbuf());
  const GMMReward reward(fixture().image, kClasses, fixture().model, 3, "");
  std::cout.rdbuf(old);
  const cv::Mat& integral = reward.integralOf(reward.labels().at("wall"));
  const int side = static_cast<int>(state.range(0));
  const PixelBox box{3, 5, 3 + side, 5 + side * 7 / 10};
  for (auto _ : state) benchmark::DoNotOptimize(IReward::boxSum(integral, box));
}
BENCHMARK(BM_IntegralReads)->Arg(4)->Arg(100)->Arg(760);

}  // namespace
