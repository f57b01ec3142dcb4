// Loading and expanding the bundled grammars, and deriving and rendering a 1024 x 768 parse of
// the default grammar (a ground floor of shop windows, six bands of 15 windows: 223 leaves) from
// its rule indexes, as `lintra-cli derive` and the end of a learning run do. Run from the
// repository root (the grammars are read from grammars/).

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/driver2d.h"
#include "grammar/grammar2d.h"
#include "grammar/python_wrap2d.h"
#include "view/viewer2d.h"

namespace {

using namespace lintra;

// Silences the reader's messages and reports while it lives.
class QuietStdout {
 public:
  QuietStdout() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietStdout() { std::cout.rdbuf(old_); }

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

Grammar2D loadQuietly(const std::string& path) {
  QuietStdout quiet;
  Grammar2D grammar;
  try {
    grammar.load(path);
  } catch (const GrammarFileError& e) {
    std::cerr << "cannot load " << e.what() << " (run from the repository root)\n";
  }
  return grammar;
}

void BM_LoadAndExpand(benchmark::State& state, const std::string& path) {
  startInterpreter();
  std::size_t rules = 0;
  for (auto _ : state) rules = loadQuietly(path).ruleCount();
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK_CAPTURE(BM_LoadAndExpand, four_color, std::string("grammars/four_color.xml"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndExpand, facade_rich, std::string("grammars/facade_rich.xml"))
    ->Unit(benchmark::kMillisecond);

// The rule index chosen for each symbol of four_color.xml (indexes of its expanded list).
const std::map<std::string, int> kChoice = {
    {"", 2},                // ground floor of 100
    {"ground_floor", 64},   //
    {"ground_gap", 66},     // wall gaps of 20
    {"ground_bay", 100},    // shop windows of 100
    {"shop_column", 123},   // on a sill of 20
    {"shop_opening", 130},  // 60 high
    {"above_wall", 15},     // wall bands of 30
    {"above_windows", 29},  // window bands of 80
    {"window_row", 38},     //
    {"row_gap", 41},        // wall gaps of 30
    {"row_window", 51},     // windows of 40
};

// The sequence the driver needs for the parse kChoice describes.
std::vector<int> facadeSequence(const Grammar2D& grammar, double width, double height) {
  std::vector<int> sequence;
  Shape2D d(AtomicShape2D(BasicShape2D(), Scope2D(0, 0, width, height)));
  for (auto leaf = d.leafBegin(); leaf != d.leafEnd(); ++leaf) {
    if (grammar.hasNoRuleFor(leaf->data().bs.id)) continue;
    sequence.push_back(kChoice.at(leaf->data().bs.name));
    Rule2D rule = grammar.rule(sequence.back());
    rule.apply(*leaf);
  }
  return sequence;
}

struct Facade {
  Grammar2D grammar = loadQuietly("grammars/four_color.xml");
  std::vector<int> sequence = facadeSequence(grammar, 1024, 768);
};

void BM_Derive1024x768(benchmark::State& state) {
  startInterpreter();
  const Facade f;
  Shape2D out;
  for (auto _ : state) Driver2D().derive(out, f.sequence, 1024, 768, f.grammar);
  state.counters["leaves"] = out.leafCount();
  state.counters["rules applied"] = static_cast<double>(f.sequence.size());
}
BENCHMARK(BM_Derive1024x768)->Unit(benchmark::kMillisecond);

void BM_DeriveAndRender1024x768(benchmark::State& state) {
  startInterpreter();
  const Facade f;
  Shape2D out;
  Viewer2D viewer;
  for (auto _ : state) {
    Driver2D().derive(out, f.sequence, 1024, 768, f.grammar);
    viewer.render(out, true);
    benchmark::DoNotOptimize(viewer.composite(0.5).data);
  }
  state.counters["leaves"] = out.leafCount();
}
BENCHMARK(BM_DeriveAndRender1024x768)->Unit(benchmark::kMillisecond);

}  // namespace
