// Episodes per second of a full learning run on the bundled image (one learning thread), and
// the cost of the parts of an episode that can be timed on their own: reward queries and the
// drawing of a new best parse.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/kernel_rl.h"
#include "app/result_files.h"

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
  bool onProgress(const RunProgress& p) override {
    improvements += p.improved ? 1 : 0;
    return true;
  }
  int improvements = 0;
};

void BM_FullRun(benchmark::State& state) {
  KernelRL& kernel = bundledKernel();
  const int episodes = static_cast<int>(state.range(0));
  int improvements = 0;
  for (auto _ : state) {
    // The schedules run over the run's own episode count, as a real run's do.
    state.PauseTiming();
    kernel.buildAgent({}, "/tmp/lintra_bench_app/p", episodes);
    state.ResumeTiming();
    auto loop = kernel.makeLoop({episodes, 1u, "/tmp/lintra_bench_app/p"});
    ImprovementCount count;
    benchmark::DoNotOptimize(loop->run(&count).bestReturn);
    improvements = count.improvements;
  }
  state.counters["episodes_per_s"] =
      benchmark::Counter(double(episodes) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["improvements"] = improvements;
}
BENCHMARK(BM_FullRun)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reward of every leaf of a complete parse: the queries of one greedy episode.
void BM_RewardQueriesOfOneParse(benchmark::State& state) {
  KernelRL& kernel = bundledKernel();
  auto loop = kernel.makeLoop({5, 1u, "/tmp/lintra_bench_app/p"});
  loop->run();
  const IReward& reward = *kernel.environment().reward();
  for (auto _ : state) {
    double sum = 0.0;
    for (const auto& node : loop->best()) sum += reward.reward(node.data());
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_RewardQueriesOfOneParse);

// Drawing and writing "_best.png", done at every improvement.
void BM_WriteBest(benchmark::State& state) {
  KernelRL& kernel = bundledKernel();
  auto loop = kernel.makeLoop({5, 1u, "/tmp/lintra_bench_app/p"});
  loop->run();
  const ResultWriter writer("/tmp/lintra_bench_app/w");
  for (auto _ : state) benchmark::DoNotOptimize(writer.writeBest(loop->best()));
}
BENCHMARK(BM_WriteBest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lintra
