#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"

namespace lintra {

class IReward;

// The best parse cannot be computed exactly: a grammar whose rules are not deterministic given
// the leaf, a derivation that does not end, a search larger than the state budget. The message
// says why, for the user as it stands.
class OptimumError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptimumOptions {
  int mdl_cost = 0;  // subtracted per rule application, as the learning environment does; >= 0
  std::size_t max_states = 20'000'000;  // distinct (symbol, shape) states memoised before giving up
  int max_depth = 20'000;  // nested rule applications before the derivation is taken as endless

  bool isValid(std::string* error) const;
};

// The best parse of an image and how it was found.
struct OptimumResult {
  double best_return = 0.0;      // sum of the step rewards of `sequence`, summed as a learner does
  std::vector<int> sequence;     // expanded-rule indexes, in the order a derivation applies them
  Shape2D derivation;            // the best parse
  std::size_t states = 0;        // (symbol, shape) states solved
  std::size_t applications = 0;  // rule applications tried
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
// with fewer rule applications is taken (so a cycle of relabellings is never chosen). Throws
// OptimumError when exactnessProblem() reports a problem, when no derivation ends, or beyond the
// budgets of `options`.
OptimumResult computeOptimum(const Grammar2D& grammar,
                             const Shape2D& start,
                             const IReward& reward,
                             const OptimumOptions& options = {});

}  // namespace lintra
