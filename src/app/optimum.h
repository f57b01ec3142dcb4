#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"

namespace lintra {

class IReward;

// The best parse cannot be computed: a grammar whose rules are not deterministic given the
// leaf, a derivation that does not end, a search beyond the state or time budget ("more than N
// states (the state budget): ...", "longer than S s (the time budget): ..."), or a progress
// callback that said stop ("stopped"). The message says why, for the user as it stands.
class OptimumError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a search stands, for a progress callback.
struct OptimumProgress {
  std::size_t states = 0;        // (symbol, shape) states solved so far, over all passes
  std::size_t applications = 0;  // rule applications tried so far
  double seconds = 0.0;          // since computeOptimum started
};

struct OptimumOptions {
  int mdl_cost = 0;  // subtracted per rule application, as the learning environment does; >= 0
  // Distinct (symbol, shape) states one pass holds before giving up (about 30 to 60 bytes each).
  std::size_t max_states = 20'000'000;
  double max_seconds =
      0.0;                 // time before giving up, checked every few hundred applications; 0: none
  int max_depth = 20'000;  // nested rule applications before the derivation is taken as endless
  // "exact": the best parse, or OptimumError beyond a budget.
  // "coarse-to-fine": a pass whose states all lie on a coarse lattice (a power-of-two multiple
  //   of the grid of the grammar's sizes, chosen so that the pass fits a few million states),
  //   then passes on lattices twice as fine, down to no lattice at all, each solving only the
  //   states within one lattice step of a state of the same symbol in the previous pass's best
  //   parse. The result is a parse of the full image at its full resolution, at least as good as
  //   the coarse one, not always the best.
  // "auto": exact when estimateOptimumStates() fits the state budget (or cannot say), else
  //   coarse-to-fine.
  std::string mode = "exact";
  // Skip rule applications that admissible bounds show cannot beat the best found (the result
  // is the same); bounds are used only where they hold (OptimumResult::bounded).
  bool prune = true;
  // Called about every 0.5 s of a search; returning false stops it with OptimumError "stopped".
  // Without one, a long search logs a progress line every 5 s.
  std::function<bool(const OptimumProgress&)> progress;

  bool isValid(std::string* error) const;
};

// The names OptimumOptions::mode accepts: exact, coarse-to-fine, auto.
const std::vector<std::string>& optimumModeNames();

// The best parse of an image and how it was found.
struct OptimumResult {
  double best_return = 0.0;      // sum of the step rewards of `sequence`, summed as a learner does
  std::vector<int> sequence;     // expanded-rule indexes, in the order a derivation applies them
  Shape2D derivation;            // the best parse
  std::string mode = "exact";    // "exact" or "coarse-to-fine": what produced it
  std::size_t states = 0;        // (symbol, shape) states solved, over all passes
  std::size_t applications = 0;  // rule applications tried, over all passes
  std::size_t pruned = 0;        // applications the bounds showed could not win, not followed
  bool bounded = false;          // whether the last pass used bounds
  std::vector<int> lattices;     // coarse-to-fine: each pass's lattice in pixels, 0 for none
  std::size_t memory_bytes = 0;  // the largest memo of a pass, in bytes
  double seconds = 0.0;          // the whole computation
};

// Why the best parse of `grammar` cannot be computed exactly, or empty when it can. Exact means
// the expanded rules are deterministic given the leaf they rewrite: every size is a literal or an
// expression that reads nothing but `lhs` (the leaf), no Set operator (it binds a variable other
// rules may read, so the result would depend on the order of derivation), no Variable left
// unexpanded (a switch condition or tag value drawn at random at every application). The
// grammar must be expanded. Starts the interpreter to look at expression code.
std::string exactnessProblem(const Grammar2D& grammar);

// The parse of `start` (a whole-image derivation) with the largest return under `reward`: the
// sum over rule applications of the rewards of the shapes each creates minus the MDL cost. The
// return is a sum over created shapes and the rules are deterministic, so the best parse is found
// by dynamic programming over (symbol, shape) states with memoisation. Of equal returns the parse
// with fewer rule applications is taken (so a cycle of relabellings is never chosen), then the
// one whose first differing rule comes first. The reward is queried without its log line
// (IReward::score). Throws OptimumError when exactnessProblem() reports a problem, when no
// derivation ends, or beyond the budgets of `options`.
OptimumResult computeOptimum(const Grammar2D& grammar,
                             const Shape2D& start,
                             const IReward& reward,
                             const OptimumOptions& options = {});

// An upper bound of the states an exact search of `start` solves, from the positions each
// symbol can reach along x and along y on their own (the product of the two counts, summed over
// the symbols), in a small fraction of the search's time; 0 when the grammar has scripted rules
// (sizes computed by expressions), whose positions only a search tells. The reward is not read:
// the bound is of the search without pruning.
std::size_t estimateOptimumStates(const Grammar2D& grammar,
                                  const Shape2D& start,
                                  const IReward& reward);

}  // namespace lintra
