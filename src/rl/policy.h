#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "grammar/axis.h"
#include "numeric/array.h"
#include "numeric/histogram.h"
#include "numeric/schedule.h"
#include "rl/state.h"

namespace lintra {

class IStemShape2D;

// Where the right-hand side of a rule cuts the shape it rewrites.
CutKind cutKindOf(const IStemShape2D& rhs);

// Turns the action values of a state into a distribution over its actions and draws actions
// from it. The data-driven kinds multiply the distribution by a prior that favours cuts on
// strong image edges. The exploration (epsilon or temperature) follows a schedule advanced
// once per learning episode.
class Policy {
 public:
  static constexpr int kEGreedy = 0;
  static constexpr int kSoftmax = 1;
  static constexpr int kEGreedyDataDriven = 2;
  static constexpr int kSoftmaxDataDriven = 3;

  // Keeps a clone of `schedule`; `sigma` smooths the edge profiles.
  Policy(const DiscreteFunc& schedule, int kind, double sigma);
  Policy(const Policy& other);
  Policy& operator=(const Policy& other);
  virtual ~Policy();

  // Safe from several threads at once (learners that share an agent): each call advances the
  // exploration one step.
  void decay();
  void resetExploration();
  // Learners in rounds take the exploration of the pool's episode they run.
  void setExploration(double exploration) { exploration_ = exploration; }
  double exploration() const { return exploration_.load(std::memory_order_relaxed); }

  bool knows(const State& state) const { return distributions_.contains(state); }
  // Uniform distribution and the edge prior for a state not seen before; known states keep theirs.
  void initState(const State& state, const std::vector<Action>& actions);
  // Recomputes the state's distribution from its action values.
  virtual void update(const State& state, const Histogram& values);

  // Both expect a known state with at least one action.
  int greedyAction(const State& state) const;
  // Draws with the C generator; an all-zero distribution is drawn uniformly.
  int sampleAction(const State& state) const;

  // Edge profile at `cut`, a position along `axis` in grammar coordinates (wrapped around).
  double profileAt(Axis axis, long long cut) const;
  // Edge strength of the cuts `action` makes in a shape at `start` that is `extent` long along
  // `axis`; the mean profile value when it makes none. Without an extent the cut is taken at
  // start + value.
  double cutPrior(Axis axis, long long start, double extent, const Action& action) const;
  // Most profile values the prior of one tiling reads.
  static constexpr int kMaxPriorCuts = 1024;

  // Edge profiles of a one-channel (width, height) image.
  void computeProfiles(const Array<double>& image);
  // The grey image with the profile drawn as bars (red columns for X, orange rows otherwise).
  Array<unsigned char> profilePicture(const Array<double>& image, Axis axis) const;

  int kind() const { return kind_; }
  void setKind(int kind) { kind_ = kind; }
  bool isDataDriven() const { return kind_ == kEGreedyDataDriven || kind_ == kSoftmaxDataDriven; }

  // The state must be known; std::out_of_range otherwise.
  const Histogram& distribution(const State& state) const { return distributionOf(state).d; }
  const Histogram& prior(const State& state) const { return distributionOf(state).prior; }
  const Histogram& profileX() const { return profileX_; }
  const Histogram& profileY() const { return profileY_; }
  double sigma() const { return sigma_; }

 private:
  // A state's action distribution, its edge prior (kept with it: an update reads both), and what
  // an epsilon-greedy update last made it of: the same best action, value count, exploration and
  // kind give the same bits again, so the update keeps it (products with the prior can be
  // subnormal numbers, slow to compute).
  struct Distribution {
    Histogram d;
    Histogram prior;
    int best = -1;  // -1: not made by an epsilon-greedy update
    int count = 0;  // values it was made of
    double exploration = 0.0;
    int kind = -1;
  };

  Distribution& distributionOf(const State& state) const;

  StripedStateMap<Distribution> distributions_;
  Histogram profileX_;
  Histogram profileY_;
  double sigma_ = 1.0;
  int kind_ = kEGreedy;
  std::atomic<double> exploration_{0.0};
  std::unique_ptr<DiscreteFunc> schedule_;
  mutable std::atomic<bool> reportedZeroDistribution_{false};
};

// Position drawn from `distribution` for a uniform number u in [0, 1]: entries are added up
// starting with the last one (n-1, 0, 1, ..., n-2) until the sum exceeds u. -1 when empty.
int sampleIndex(const Histogram& distribution, double u);

// Kind names in the order offered to the user: "e-greedy", "softmax", "e-dd", "soft-dd".
const std::vector<std::string>& policyKindNames();
// Kind of a name of policyKindNames(); an unknown name throws AgentError (agent_error.h) naming
// it and the known ones.
int policyKindFromName(const std::string& name);

// Builds the schedule by kind name ("exp", "affine", "inverse") and the policy of the named kind.
// An unknown policy kind throws AgentError, an unknown schedule kind std::invalid_argument.
Policy makePolicy(const std::string& kindName,
                  const std::string& scheduleKind,
                  double start,
                  double end,
                  int count,
                  double sigma);

}  // namespace lintra
