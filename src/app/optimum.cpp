#include "app/optimum.h"

#include <pybind11/eval.h>

#include <algorithm>
#include <memory>

#include "app/optimum_search.h"
#include "grammar/operator2d.h"
#include "grammar/python_wrap2d.h"
#include "numeric/log.h"
#include "numeric/names.h"
#include "reward/reward.h"
#include "script/interpreter.h"

namespace lintra {

namespace py = pybind11;

const std::vector<std::string>& optimumModeNames() {
  static const std::vector<std::string> kNames{"exact", "coarse-to-fine", "auto"};
  return kNames;
}

bool OptimumOptions::isValid(std::string* error) const {
  std::string message;
  // A negative cost would make a cycle of relabellings gain at every turn: no best parse.
  if (mdl_cost < 0) message = "the MDL cost must not be negative";
  if (max_states == 0) message = "the state budget must be positive";
  if (max_depth < 1) message = "the depth budget must be positive";
  if (!(max_seconds >= 0.0)) message = "the time budget must not be negative";
  const auto& modes = optimumModeNames();
  if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
    message = "unknown mode " + mode + " (known: " + joinNames(modes) + ")";
  }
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

namespace {

using optimum::Budget;
using optimum::Piece;
using optimum::Programs;
using optimum::Restriction;
using optimum::Search;

constexpr const char* kTooLargeExact = "the image or grammar is too large for the exact optimum";
constexpr const char* kTooLargeCoarse =
    "the image or grammar is too large for the optimum, even coarse-to-fine";
// What the first coarse-to-fine pass should fit in, at most.
constexpr std::size_t kCoarseStates = 2'000'000;

Piece pieceOf(const AtomicShape2D& s) { return {s.bs.id, s.tag, s.refTag, s.scope}; }

// One pass: the best of the root, with bounds when asked and valid (a pass whose bounds meet a
// shape they do not hold for is redone without them). Null when no derivation of the root ends.
std::unique_ptr<Search> runPass(Programs& programs,
                                const IReward& reward,
                                Budget& budget,
                                const Restriction* restriction,
                                const Piece& root,
                                OptimumResult& result) {
  std::unique_ptr<Search> search;
  bool feasible = true;
  for (const bool bounded : {budget.options().prune, false}) {
    search = std::make_unique<Search>(programs, reward, budget, bounded, restriction);
    try {
      feasible = !search->hasRules(root.symbol) || search->best(root).feasible();
      break;
    } catch (const Search::BoundsInvalid&) {
      result.states += search->states();
      result.applications += search->applications();
      budget.closePass(search->states(), search->applications());
    }
  }
  result.states += search->states();
  result.applications += search->applications();
  result.pruned += search->pruned();
  result.bounded = search->bounded();
  result.memory_bytes = std::max(result.memory_bytes, search->memoryBytes());
  budget.closePass(search->states(), search->applications());
  if (!feasible) search.reset();
  return search;
}

// The passes of the coarse-to-fine mode; the last one's search.
std::unique_ptr<Search> coarseToFine(Programs& programs,
                                     const IReward& reward,
                                     Budget& budget,
                                     const Piece& root,
                                     OptimumResult& result) {
  const Scope2D& start = root.scope;
  const double grid = programs.grid();
  const double side = std::min(start.width(), start.height());
  // The coarsest lattice: the finest whose estimate fits, kept well inside the image.
  int level = 1;
  while (level < 8 && grid * (1 << (level + 1)) <= side / 4.0) {
    const std::size_t estimate = optimum::estimateStates(programs, start, grid * (1 << level));
    if (estimate != 0 && estimate <= std::min(kCoarseStates, budget.options().max_states / 4)) {
      break;
    }
    ++level;
  }
  std::unique_ptr<Search> search;
  std::vector<Piece> previous;
  double previous_lattice = 0.0;
  for (; level >= 0; --level) {
    const double lattice = level > 0 ? grid * (1 << level) : 0.0;
    Restriction restriction;
    if (lattice > 0.0) restriction.setLattice(lattice, start);
    if (!previous.empty()) restriction.setNear(previous_lattice, previous);
    result.lattices.push_back(static_cast<int>(lattice));
    search = runPass(programs, reward, budget, &restriction, root, result);
    if (search == nullptr) {
      // Nothing on this lattice ends: only a finer one (or none) can say more.
      if (!previous.empty())
        throw OptimumError("internal: a pass lost the parse of the one before");
      continue;
    }
    if (level == 0) break;
    previous = search->parseStates(root);
    previous_lattice = lattice;
  }
  return search;
}

}  // namespace

OptimumResult computeOptimum(const Grammar2D& grammar,
                             const Shape2D& start,
                             const IReward& reward,
                             const OptimumOptions& options) {
  std::string error;
  if (!options.isValid(&error)) throw OptimumError(error);
  if (!start.hasTree()) throw OptimumError("no image to parse");
  const std::string problem = exactnessProblem(grammar);
  if (!problem.empty()) throw OptimumError("the optimum cannot be computed exactly: " + problem);

  // The search binds shapes of its own, which die with it: no binding may outlive them.
  struct Unbind {
    ~Unbind() { unbindLeaf(); }
  } unbind;
  OptimumResult result;
  result.derivation = start;
  result.derivation.resetToRoot();
  const Piece root = pieceOf(result.derivation.root().data());
  Programs programs(grammar, result.derivation.root().data());
  Budget budget(options, kTooLargeExact);
  std::unique_ptr<Search> search;
  result.mode = options.mode;
  if (options.mode == "auto") {
    // Exact when the estimate fits; coarse-to-fine when it does not, or when the exact search
    // runs out of states (no estimate) or of half the time budget.
    const std::size_t estimate = optimum::estimateStates(programs, root.scope, 0.0);
    result.mode = estimate == 0 || estimate <= options.max_states ? "exact" : "coarse-to-fine";
    if (result.mode == "exact") {
      budget.setSecondsLimit(options.max_seconds / 2.0);
      try {
        search = runPass(programs, reward, budget, nullptr, root, result);
      } catch (const optimum::BudgetExceeded& e) {
        Log(LogLevel::kInfo) << "Best parse: " << e.what() << "; coarse-to-fine instead";
        result.mode = "coarse-to-fine";
      }
      budget.setSecondsLimit(options.max_seconds);
    }
  } else if (options.mode == "exact") {
    search = runPass(programs, reward, budget, nullptr, root, result);
  }
  if (result.mode == "coarse-to-fine" && search == nullptr) {
    budget.setTooLarge(kTooLargeCoarse);
    search = coarseToFine(programs, reward, budget, root, result);
  }
  if (search == nullptr) {
    throw OptimumError(
        "no derivation of the image ends: every rule of the axiom leads back to "
        "a shape already being derived");
  }
  // Rebuild the parse in derivation order from the memoised first rules; every state met is
  // solved first, so the walk follows a best parse and its return is summed as a learner sums.
  auto& derivation = result.derivation;
  std::vector<AtomicShape2D> scratch;
  try {
    for (auto leaf = derivation.leafBegin(); leaf != derivation.leafEnd(); ++leaf) {
      ShapeNode& node = *leaf;
      if (!search->hasRules(node.data().bs.id)) continue;
      const Search::Best best = search->best(pieceOf(node.data()));
      if (!best.feasible()) throw OptimumError("internal: a best parse reached an endless state");
      applyToLeaf(programs.grammar().rule(static_cast<std::size_t>(best.rule)), node, scratch);
      double step = 0.0;
      for (const ShapeNode* c = node.firstChild(); c != nullptr; c = c->nextSibling()) {
        step += reward.score(c->data());
      }
      result.best_return += step - options.mdl_cost;
      result.sequence.push_back(best.rule);
    }
  } catch (const Search::BoundsInvalid&) {
    throw OptimumError("internal: the best parse left the states the search solved");
  }
  result.seconds = budget.seconds();
  return result;
}

std::size_t estimateOptimumStates(const Grammar2D& grammar,
                                  const Shape2D& start,
                                  const IReward& /*reward*/) {
  if (!start.hasTree() || !exactnessProblem(grammar).empty()) return 0;
  Shape2D root = start;
  root.resetToRoot();
  const Programs programs(grammar, root.root().data());
  return optimum::estimateStates(programs, root.root().data().scope, 0.0);
}

}  // namespace lintra
