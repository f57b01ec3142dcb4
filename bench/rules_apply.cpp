// Rule application with literal and scripted split sizes, expression evaluation against
// re-parsing the code at every run, and expansion of a rule with three 10-valued variables.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "grammar/num.h"
#include "grammar/operator2d.h"
#include "grammar/python_wrap2d.h"
#include "grammar/rule2d.h"
#include "grammar/shape2d.h"
#include "script/interpreter.h"

namespace lintra {
namespace {

const BasicShape2D kA(0, false, "a");
const BasicShape2D kB(1, false, "b");
const BasicShape2D kC(2, false, "c");

AtomicShape2D wholeShape() {
  return AtomicShape2D(BasicShape2D(-1, false, "image"), Scope2D(0, 0, 100, 80));
}

Rule2D splitRule(const Parameter2D& size) {
  return Rule2D(-1, BSplit2D(kA, kB, kC, size, Axis::X), "r");
}

void applyLoop(benchmark::State& state, Rule2D& rule) {
  ShapeTree bound(wholeShape());
  bindLeaf(bound.root());
  for (auto _ : state) {
    ShapeTree tree(wholeShape());
    rule.apply(tree.root());
    benchmark::DoNotOptimize(tree.root().firstChild());
  }
  state.counters["applications/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ApplySplitLiteral(benchmark::State& state) {
  startInterpreter();
  Rule2D rule = splitRule(Parameter2D(std::make_shared<DoubleLiteral>(30.0)));
  applyLoop(state, rule);
}
BENCHMARK(BM_ApplySplitLiteral);

void BM_ApplySplitExpression(benchmark::State& state) {
  startInterpreter();
  Rule2D rule =
      splitRule(Parameter2D(std::make_shared<Expression>("result = lhs.scope.dimension.x * 0.3")));
  applyLoop(state, rule);
}
BENCHMARK(BM_ApplySplitExpression);

// One evaluation of the compiled expression: run the code object, read "result".
void BM_ExpressionEvaluation(benchmark::State& state) {
  startInterpreter();
  ShapeTree bound(wholeShape());
  bindLeaf(bound.root());
  const Expression e("result = lhs.scope.dimension.x * 0.3");
  for (auto _ : state) benchmark::DoNotOptimize(e.getDouble());
}
BENCHMARK(BM_ExpressionEvaluation)->Unit(benchmark::kMicrosecond);

// What running the code text would cost: parse and compile at every evaluation.
void BM_ExpressionFromSourceEachTime(benchmark::State& state) {
  startInterpreter();
  ShapeTree bound(wholeShape());
  bindLeaf(bound.root());
  for (auto _ : state) {
    Interpreter::run("result = lhs.scope.dimension.x * 0.3");
    benchmark::DoNotOptimize(Interpreter::readDouble("result"));
  }
}
BENCHMARK(BM_ExpressionFromSourceEachTime)->Unit(benchmark::kMicrosecond);

void BM_BindLeaf(benchmark::State& state) {
  startInterpreter();
  ShapeTree bound(wholeShape());
  for (auto _ : state) bindLeaf(bound.root());
}
BENCHMARK(BM_BindLeaf)->Unit(benchmark::kMicrosecond);

// A split whose size, first part's tile size and second part's set value are variables of 10
// values each: 1000 rules.
void BM_ExpandThreeVariables(benchmark::State& state) {
  startInterpreter();
  auto var = [](const char* name) {
    return Parameter2D(std::make_shared<Variable>(1, 10, 1, name));
  };
  const Rule2D rule(-1,
                    BSplit2D(Repeat2D(kA, var("bench_tile"), Axis::X),
                             Set2D(kB, var("bench_set"), "bench_target"),
                             kC,
                             var("bench_size"),
                             Axis::Y),
                    "r");
  std::size_t rules = 0;
  double bytes = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    std::vector<Rule2D> out;
    rule.expand(out);
    bytes = static_cast<double>(mallinfo2().uordblks - before);
    rules = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rules"] = static_cast<double>(rules);
  state.counters["bytes"] = bytes;
  state.counters["bytes/rule"] = bytes / static_cast<double>(rules);
}
BENCHMARK(BM_ExpandThreeVariables)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lintra
