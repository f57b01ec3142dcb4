#include "app/optimum.h"

#include <pybind11/eval.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "grammar/operator2d.h"
#include "grammar/python_wrap2d.h"
#include "reward/reward.h"
#include "script/interpreter.h"

namespace lintra {

namespace py = pybind11;

bool OptimumOptions::isValid(std::string* error) const {
  std::string message;
  // A negative cost would make a cycle of relabellings gain at every turn: no best parse.
  if (mdl_cost < 0) message = "the MDL cost must not be negative";
  if (max_states == 0) message = "the state budget must be positive";
  if (max_depth < 1) message = "the depth budget must be positive";
  if (error != nullptr) *error = message;
  return message.empty();
}

namespace {

// Free names a script reads besides `lhs` and the built-ins it may use, the modules it imports
// other than math, and whether it compiles at all: "name1 name2|module1|syntax error text".
constexpr const char* kNameScan = R"(
import ast, builtins
_free, _mods, _err = [], [], ''
try:
    _tree = ast.parse(code)
except SyntaxError as e:
    _tree = None
    _err = str(e)
if _tree is not None:
    _stored, _loaded = set(), set()
    for _n in ast.walk(_tree):
        if isinstance(_n, ast.Name):
            (_loaded if isinstance(_n.ctx, ast.Load) else _stored).add(_n.id)
        elif isinstance(_n, ast.arg):
            _stored.add(_n.arg)
        elif isinstance(_n, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            _stored.add(_n.name)
        elif isinstance(_n, (ast.Import, ast.ImportFrom)):
            for _a in _n.names:
                _stored.add((_a.asname or _a.name).split('.')[0])
            _m = _n.module if isinstance(_n, ast.ImportFrom) else None
            for _a in ([] if _m else _n.names):
                if _a.name != 'math':
                    _mods.append(_a.name)
            if _m and _m != 'math':
                _mods.append(_m)
    _unsafe = {'eval', 'exec', 'globals', 'locals', 'vars', 'open', 'input', '__import__',
               'compile', 'id', 'hash', 'setattr', 'delattr'}
    for _name in sorted(_loaded):
        if _name == 'lhs' or _name in _stored:
            continue
        if hasattr(builtins, _name) and _name not in _unsafe:
            continue
        _free.append(_name)
answer = ' '.join(_free) + '|' + ' '.join(_mods) + '|' + _err
)";

// Why an expression's value is not fixed by the leaf alone, or empty.
std::string expressionProblem(const Expression& expression) {
  startInterpreter();
  std::string answer;
  {
    ScriptLock lock;
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["code"] = expression.code();
    py::exec(kNameScan, scope);
    answer = scope["answer"].cast<std::string>();
  }
  const std::size_t bar1 = answer.find('|');
  const std::size_t bar2 = answer.find('|', bar1 + 1);
  const std::string names = answer.substr(0, bar1);
  const std::string modules = answer.substr(bar1 + 1, bar2 - bar1 - 1);
  const std::string syntax = answer.substr(bar2 + 1);
  if (!syntax.empty()) {
    return "does not compile (" + syntax + "), so its value is whatever an earlier expression left";
  }
  if (!names.empty()) {
    return "reads " + names +
           ": only lhs (the leaf being rewritten) keeps the value fixed by the leaf";
  }
  if (!modules.empty()) {
    return "imports " + modules + ": only math is known to be deterministic";
  }
  return {};
}

// Checks one parameter of an operator; `what` names it in the message.
std::string parameterProblem(const Parameter2D& parameter, const std::string& what, bool expanded) {
  if (!parameter.hasValue()) return "has a " + what + " without a value";
  const INum& value = parameter.value();
  if (value.isVariable()) {
    return expanded ? "has a " + what + " that is a Variable, drawn at random at every application"
                    : "has a " + what + " that is a Variable left unexpanded";
  }
  if (value.isExpression()) {
    const std::string problem = expressionProblem(dynamic_cast<const Expression&>(value));
    if (!problem.empty()) return "has a " + what + " expression that " + problem;
  }
  return {};
}

std::string operatorProblem(const IStemShape2D& shape) {
  if (const auto* set = dynamic_cast<const Set2D*>(&shape)) {
    return "has a Set operator (variable " + set->variable() +
           "), which binds a value other rules may read: the best parse would depend on the "
           "order of derivation";
  }
  std::string problem;
  if (const auto* split = dynamic_cast<const BSplit2D*>(&shape)) {
    problem = parameterProblem(split->size(), "split size", true);
  } else if (const auto* repeat = dynamic_cast<const Repeat2D*>(&shape)) {
    problem = parameterProblem(repeat->tileSize(), "tile size", true);
  } else if (const auto* choice = dynamic_cast<const Switch2D*>(&shape)) {
    problem = parameterProblem(choice->condition(), "switch condition", true);
  } else if (const auto* tag = dynamic_cast<const Tag2D*>(&shape)) {
    problem = parameterProblem(tag->value(), "tag value", true);
  }
  if (!problem.empty()) return problem;
  if (const auto* op = dynamic_cast<const Operator2D*>(&shape)) {
    for (const auto& operand : op->operands()) {
      problem = operatorProblem(*operand);
      if (!problem.empty()) return problem;
    }
  }
  return {};
}

bool hasExpression(const IStemShape2D& shape) {
  const auto isExpr = [](const Parameter2D& p) { return p.hasValue() && p.value().isExpression(); };
  if (const auto* split = dynamic_cast<const BSplit2D*>(&shape); split && isExpr(split->size())) {
    return true;
  }
  if (const auto* r = dynamic_cast<const Repeat2D*>(&shape); r && isExpr(r->tileSize()))
    return true;
  if (const auto* s = dynamic_cast<const Switch2D*>(&shape); s && isExpr(s->condition()))
    return true;
  if (const auto* t = dynamic_cast<const Tag2D*>(&shape); t && isExpr(t->value())) return true;
  if (const auto* op = dynamic_cast<const Operator2D*>(&shape)) {
    for (const auto& operand : op->operands()) {
      if (hasExpression(*operand)) return true;
    }
  }
  return false;
}

// Everything of a leaf that a deterministic rule's outcome may depend on.
struct StateKey {
  std::int32_t id;
  std::int32_t tag;
  std::int32_t ref_tag;
  std::int32_t axis;
  std::uint8_t r, g, b;
  double alpha;
  double x, y, w, h;

  bool operator==(const StateKey&) const = default;
};

StateKey keyOf(const AtomicShape2D& s) {
  return {s.bs.id,
          s.tag,
          s.refTag,
          static_cast<std::int32_t>(s.axis),
          s.bs.color.r,
          s.bs.color.g,
          s.bs.color.b,
          s.bs.color.alpha,
          s.scope.x(),
          s.scope.y(),
          s.scope.width(),
          s.scope.height()};
}

struct StateKeyHash {
  std::size_t operator()(const StateKey& k) const {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](std::uint64_t v) {
      h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    };
    const auto bits = [](double d) {
      std::uint64_t u = 0;
      std::memcpy(&u, &d, sizeof u);
      return u;
    };
    mix((std::uint64_t(std::uint32_t(k.id)) << 32) | std::uint32_t(k.tag));
    mix((std::uint64_t(std::uint32_t(k.ref_tag)) << 32) | std::uint32_t(k.axis));
    mix((std::uint64_t(k.r) << 16) | (std::uint64_t(k.g) << 8) | k.b);
    mix(bits(k.alpha));
    mix(bits(k.x));
    mix(bits(k.y));
    mix(bits(k.w));
    mix(bits(k.h));
    return static_cast<std::size_t>(h);
  }
};

// The best derivation of a state: its return, its rule applications and the first rule.
struct Best {
  double value = 0.0;
  std::int64_t steps = 0;
  int rule = -1;  // -1: no derivation of this state ends
  bool feasible() const { return rule >= 0; }
  // Larger return first; of equal returns, fewer applications.
  bool beats(double v, std::int64_t s) const {
    return !feasible() || v > value || (v == value && s < steps);
  }
};

class Solver {
 public:
  Solver(const Grammar2D& grammar, const IReward& reward, const OptimumOptions& options)
      : work_(grammar), reward_(reward), options_(options) {
    for (std::size_t i = 0; i < work_.ruleCount(); ++i) {
      rules_of_[work_.rule(i).lhs()].push_back(static_cast<int>(i));
      bind_ = bind_ || hasExpression(work_.rule(i).rhs());
    }
  }

  bool hasRules(std::int32_t id) const { return rules_of_.contains(id); }

  // The memoised best of a state, solving it with nothing above it when needed.
  const Best& best(const AtomicShape2D& shape) {
    const StateKey key = keyOf(shape);
    auto it = memo_.find(key);
    if (it == memo_.end()) {
      solve(shape, 0);
      it = memo_.find(key);
    }
    return it->second;
  }

  // Applies rule `index` to `shape` as a derivation does; the children in tree order.
  std::vector<AtomicShape2D> apply(int index, const AtomicShape2D& shape) {
    ShapeNode node(shape);
    if (bind_) bindLeaf(node);
    work_.rule(static_cast<std::size_t>(index)).apply(node);
    ++applications_;
    std::vector<AtomicShape2D> children;
    for (const ShapeNode* c = node.firstChild(); c != nullptr; c = c->nextSibling()) {
      children.push_back(c->data());
    }
    return children;
  }

  double stepReward(const std::vector<AtomicShape2D>& children) const {
    double r = 0.0;
    for (const AtomicShape2D& c : children) r += reward_.reward(c);
    return r - options_.mdl_cost;
  }

  std::size_t states() const { return memo_.size(); }
  std::size_t applications() const { return applications_; }
  const Grammar2D& rules() const { return work_; }

 private:
  struct Outcome {
    Best best;
    int low = INT_MAX;  // smallest stack depth at which a path was cut; INT_MAX for none
  };

  // The best derivation of `shape` that does not revisit a state on the stack. Its value does
  // not depend on the stack unless a path was cut at a state above it; only such independent
  // values are memoised (a cut below, at the state itself, only drops cycles, which never pay).
  Outcome solve(const AtomicShape2D& shape, int depth) {
    const StateKey key = keyOf(shape);
    if (const auto it = memo_.find(key); it != memo_.end()) return {it->second, INT_MAX};
    if (const auto it = stack_.find(key); it != stack_.end()) return {Best{}, it->second};
    if (depth >= options_.max_depth) {
      throw OptimumError("derivations nest deeper than " + std::to_string(options_.max_depth) +
                         " rule applications (at symbol " + shape.bs.name +
                         "): the grammar's derivations do not seem to end");
    }
    if (memo_.size() >= options_.max_states) {
      throw OptimumError("more than " + std::to_string(options_.max_states) +
                         " distinct (symbol, shape) states: the image or grammar is too large "
                         "for the exact optimum");
    }
    stack_.emplace(key, depth);
    Outcome out;
    for (const int index : rules_of_.at(shape.bs.id)) {
      const std::vector<AtomicShape2D> children = apply(index, shape);
      double value = stepReward(children);
      std::int64_t steps = 1;
      bool ends = true;
      for (const AtomicShape2D& child : children) {
        if (!hasRules(child.bs.id)) continue;
        const Outcome sub = solve(child, depth + 1);
        out.low = std::min(out.low, sub.low);
        if (!sub.best.feasible()) {
          ends = false;
          break;
        }
        value += sub.best.value;
        steps += sub.best.steps;
      }
      if (ends && out.best.beats(value, steps)) out.best = {value, steps, index};
    }
    stack_.erase(key);
    if (out.low >= depth) {
      memo_.emplace(key, out.best);
      out.low = INT_MAX;
    }
    return out;
  }

  Grammar2D work_;  // rules are applied through their own instance slot, hence a copy
  const IReward& reward_;
  OptimumOptions options_;
  std::map<std::int32_t, std::vector<int>> rules_of_;
  bool bind_ = false;  // some expression reads lhs: bind every leaf before applying
  std::unordered_map<StateKey, Best, StateKeyHash> memo_;
  std::unordered_map<StateKey, int, StateKeyHash> stack_;
  std::size_t applications_ = 0;
};

}  // namespace

std::string exactnessProblem(const Grammar2D& grammar) {
  if (!grammar.isExpanded()) return "the grammar is not expanded";
  for (std::size_t i = 0; i < grammar.ruleCount(); ++i) {
    const std::string problem = operatorProblem(grammar.rule(i).rhs());
    if (!problem.empty()) {
      return "rule " + std::to_string(i) + " (" + grammar.rule(i).name() + ") " + problem;
    }
  }
  return {};
}

OptimumResult computeOptimum(const Grammar2D& grammar,
                             const Shape2D& start,
                             const IReward& reward,
                             const OptimumOptions& options) {
  std::string error;
  if (!options.isValid(&error)) throw OptimumError(error);
  if (!start.hasTree()) throw OptimumError("no image to parse");
  const std::string problem = exactnessProblem(grammar);
  if (!problem.empty()) throw OptimumError("the optimum cannot be computed exactly: " + problem);

  // The solver binds shapes of its own, which die with it: no binding may outlive them.
  struct Unbind {
    ~Unbind() { unbindLeaf(); }
  } unbind;
  Solver solver(grammar, reward, options);
  OptimumResult result;
  result.derivation = start;
  result.derivation.resetToRoot();
  if (solver.hasRules(result.derivation.root().data().bs.id) &&
      !solver.best(result.derivation.root().data()).feasible()) {
    throw OptimumError(
        "no derivation of the image ends: every rule of the axiom leads back to "
        "a shape already being derived");
  }
  // Rebuild the parse in derivation order from the memoised first rules; every state met is
  // solved first, so the walk follows a best parse and its return is summed as a learner sums.
  auto& derivation = result.derivation;
  for (auto leaf = derivation.leafBegin(); leaf != derivation.leafEnd(); ++leaf) {
    ShapeNode& node = *leaf;
    if (!solver.hasRules(node.data().bs.id)) continue;
    const Best& best = solver.best(node.data());
    if (!best.feasible()) throw OptimumError("internal: a best parse reached an endless state");
    bindLeaf(node);
    Rule2D rule = solver.rules().rule(static_cast<std::size_t>(best.rule));
    rule.apply(node);
    double step = 0.0;
    for (const ShapeNode* c = node.firstChild(); c != nullptr; c = c->nextSibling()) {
      step += reward.reward(c->data());
    }
    result.best_return += step - options.mdl_cost;
    result.sequence.push_back(best.rule);
  }
  result.states = solver.states();
  result.applications = solver.applications();
  return result;
}

}  // namespace lintra
