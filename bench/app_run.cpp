// Episodes per second of a full learning run on the bundled image (one learning thread), the
// cost of one episode on its own, at image sizes from 320 x 240 to 2560 x 1920, and of the
// parts of an episode that can be timed on their own: reward queries and the drawing of a new
// best parse.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "app/kernel_rl.h"
#include "app/parse_run.h"
#include "app/result_files.h"
#include "numeric/random.h"
#include "rl/agent.h"

namespace lintra {
namespace {

KernelRL& bundledKernel() {
  static KernelRL kernel;
  static const bool ready = [] {
    KernelRL* k = &kernel;
    k->setGrammar("grammars/four_color.xml");
    k->openImage("images/default.png");
    k->buildAgent({}, "/tmp/lintra_bench_app/p", 200);
    std::filesystem::create_directories("/tmp/lintra_bench_app");
    k->buildEnvironment({"images/default.png",
                         "gmm",
                         "images/default_examples.png",
                         "/tmp/lintra_bench_app/p",
                         {},
                         {}});
    return true;
  }();
  (void)ready;
  return kernel;
}

// Counts the new best parses, each drawn to "_best.png".
struct ImprovementCount : IRunObserver {
  void onProgress(const RunProgress& p) override { improvements += p.improved ? 1 : 0; }
  int improvements = 0;
};

// A run of `episodes` on the bundled experiment; its reward is re-used.
std::unique_ptr<ParseRun> bundledRun(int episodes) {
  ParseOptions options;
  options.image = "images/default.png";
  options.rewardKind = "gmm";
  options.modelFile = "images/default_examples.png";
  options.episodes = episodes;
  options.seed = 1u;
  options.prefix = "/tmp/lintra_bench_app/p";
  auto run = std::make_unique<ParseRun>(options, bundledKernel());
  run->setUp();
  return run;
}

void BM_FullRun(benchmark::State& state) {
  const int episodes = static_cast<int>(state.range(0));
  int improvements = 0;
  for (auto _ : state) {
    // The schedules run over the run's own episode count, as a real run's do.
    state.PauseTiming();
    auto run = bundledRun(episodes);
    state.ResumeTiming();
    ImprovementCount count;
    benchmark::DoNotOptimize(run->run(&count).bestReturn);
    improvements = count.improvements;
  }
  state.counters["episodes_per_s"] =
      benchmark::Counter(double(episodes) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["improvements"] = improvements;
}
BENCHMARK(BM_FullRun)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond);

// Pairs of a learning and a greedy episode of `kernel`'s agent, as the learning loop runs them,
// without the loop's bookkeeping and pictures.
void runEpisodePairs(benchmark::State& state, const KernelRL& kernel) {
  std::unique_ptr<Agent> agent = kernel.agent()->clone();
  Environment env(kernel.environment());
  setRandomSeed(1);
  long steps = 0;
  for (auto _ : state) {
    agent->learnEpisode(env);
    steps += static_cast<long>(env.sequence().size());
    agent->greedyEpisode(env);
    steps += static_cast<long>(env.sequence().size());
  }
  state.counters["steps_per_episode"] = double(steps) / double(state.iterations());
  // Seconds per environment step (printed with an SI prefix).
  state.counters["per_step"] =
      benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The pair of the bundled experiment's Q-learning agent.
void BM_EpisodeOnBundledImage(benchmark::State& state) { runEpisodePairs(state, bundledKernel()); }
BENCHMARK(BM_EpisodeOnBundledImage)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The bundled image and its painted examples scaled to `width` x 3/4 width, under a grammar
// whose parses have the same parts at every size (bench/grammars/fixed_parts.xml).
KernelRL& scaledKernel(int width) {
  static std::map<int, std::unique_ptr<KernelRL>> kernels;
  std::unique_ptr<KernelRL>& kernel = kernels[width];
  if (kernel) return *kernel;
  const std::string dir = "/tmp/lintra_bench_app";
  std::filesystem::create_directories(dir);
  const cv::Size size(width, width * 3 / 4);
  const std::string image = dir + "/scaled_" + std::to_string(width) + ".png";
  const std::string examples = dir + "/scaled_" + std::to_string(width) + "_examples.png";
  cv::Mat scaled;
  cv::resize(cv::imread("images/default.png"), scaled, size, 0, 0, cv::INTER_AREA);
  cv::imwrite(image, scaled);
  // Painted strokes keep their colours: no blend at their edges.
  cv::resize(cv::imread("images/default_examples.png"), scaled, size, 0, 0, cv::INTER_NEAREST);
  cv::imwrite(examples, scaled);
  kernel = std::make_unique<KernelRL>();
  kernel->setGrammar("bench/grammars/fixed_parts.xml");
  kernel->openImage(image);
  kernel->buildAgent({}, dir + "/s", 200);
  kernel->buildEnvironment({image, "gmm", examples, dir + "/s", {}, {}});
  return *kernel;
}

// The pair of BM_EpisodeOnBundledImage at an image width (height 3/4 of it): nothing of an
// episode grows with the pixels, so its time should not either.
void BM_EpisodeAtImageSize(benchmark::State& state) {
  runEpisodePairs(state, scaledKernel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_EpisodeAtImageSize)
    ->Arg(320)
    ->Arg(640)
    ->Arg(1280)
    ->Arg(2560)
    ->Unit(benchmark::kMicrosecond);

// Reward of every leaf of a complete parse: the queries of one greedy episode.
void BM_RewardQueriesOfOneParse(benchmark::State& state) {
  auto run = bundledRun(5);
  run->run();
  const IReward& reward = *bundledKernel().environment().reward();
  for (auto _ : state) {
    double sum = 0.0;
    for (const auto& node : run->best()) sum += reward.reward(node.data());
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_RewardQueriesOfOneParse);

// Drawing and writing "_best.png", done at every improvement.
void BM_WriteBest(benchmark::State& state) {
  auto run = bundledRun(5);
  run->run();
  const ResultWriter writer("/tmp/lintra_bench_app/w");
  for (auto _ : state) benchmark::DoNotOptimize(writer.writeBest(run->best()));
}
BENCHMARK(BM_WriteBest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lintra
