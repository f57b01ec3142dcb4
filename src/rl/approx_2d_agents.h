#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "numeric/array.h"
#include "numeric/function2d.h"
#include "numeric/linear_model2d.h"
#include "rl/agent.h"

namespace lintra {

// The plane of a symbol: rows are state keys (image columns for a symbol split along X, image
// rows for Y, a single row otherwise), columns the symbol's actions in list order. Keeps the
// visit count of every point. A (key, action) outside the plane is never written.
class SymbolPlanes {
 public:
  SymbolPlanes() = default;
  SymbolPlanes(const std::map<int, std::vector<Action>>& actionLists, const Array<double>& image);

  int rows(int symbol) const { return visits_.at(symbol).dimension(0); }
  int columns(int symbol) const { return visits_.at(symbol).dimension(1); }
  // Position of the action in its symbol's list.
  int column(const Action& action) const { return columnOfRule_.at(action.rule); }
  bool contains(const State& state, int column) const;
  // Adds one visit and returns the count; 0 for a point outside the plane.
  double count(const State& state, const Action& action);
  double visitsAt(const State& state, int column) const;
  Array<int> visitMap(int symbol) const;
  // Counts of the state's row; zeros outside the plane.
  Histogram row(const State& state) const;
  void clear();
  // Replaces the counts of the symbols in `maps` (the overlapping part when shapes differ).
  void load(const std::map<int, Array<int>>& maps);
  const Array<double>& counts(int symbol) const { return visits_.at(symbol); }
  const std::map<int, Array<double>>& all() const { return visits_; }
  // prefix + "_" + tag + "_visit_" + m + ".png" (rainbow) and ".txt" for every symbol m.
  void save(const std::string& prefix, const std::string& tag) const;

 private:
  std::map<int, Array<double>> visits_;
  std::map<int, int> columnOfRule_;
};

// An agent whose visit counts live in symbol planes instead of the base visit table, and that
// skips (reporting once) updates toward a target that is not finite.
class PlaneVisitsAgent : public Agent {
 public:
  PlaneVisitsAgent(const DiscreteFunc& learningRate,
                   const Policy& policy,
                   const Grammar2D& rules,
                   const Array<double>& image);
  Array<int> visitMap(int symbol) const override { return planes_.visitMap(symbol); }
  Histogram visits(const State& state) const override { return planes_.row(state); }
  void loadVisitMaps(const std::map<int, Array<int>>& maps) override { planes_.load(maps); }
  void clearVisits() override { planes_.clear(); }
  double& countVisit(const State& state, const Action& action) override;
  // The values of these agents are their models', not the base table's.
  void updatePolicy(const State& state) override { policy_.update(state, values(state)); }

 protected:
  // True when `target` may update (state, action): the pair lies in its plane and the target
  // is finite.
  bool acceptsUpdate(const State& state, int column, double target);

  SymbolPlanes planes_;

 private:
  double visitScratch_ = 0.0;
  bool reportedTarget_ = false;
};

// Settings of the two-dimensional approximating agents.
struct Approx2DSettings {
  int basisCount = 8;      // about this many Gaussian bumps per symbol plane
  double aspect = 1.0;     // ratio of the bump spacings along and across the grid axis
  double angle = 0.0;      // orientation of the grid (radians)
  bool normalised = true;  // normalise the basis features
};

// One linear model per symbol over its (position, action) plane, learnt by SARSA-style
// gradient steps. The action coordinate of the plane is the action's position in its list.
class Approx2DAgent : public PlaneVisitsAgent {
 public:
  // Builds every symbol's model: a constant when its plane has fewer points than basis
  // functions, else an RBF grid. With a data-driven policy the grid is a normalised one of
  // about 20 bumps per symbol and the policy becomes epsilon-greedy (the edge prior then plays
  // no further part). Logs the RBF grid sizes.
  Approx2DAgent(const DiscreteFunc& learningRate,
                const Policy& policy,
                const Grammar2D& rules,
                const Array<double>& image,
                const Approx2DSettings& settings);
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "2D RBF Approximation"; }
  Array<double> valueMap(int symbol) const override;
  Histogram values(const State& state) const override;
  // Fits each symbol's model to its map (plain least squares), registers a state per row with
  // the policy and logs "OK".
  void loadValueMaps(const std::map<int, Array<double>>& maps) override;
  // Per symbol m: value map (.txt, .png), weights, the RBF network when there is one, error
  // and visit matrices, all named prefix + "_" + tag + "_..." + m.
  void save(const std::string& tag) const override;
  // Only the policy learns about new states: values come from the models.
  void initState(const State& state, const std::vector<Action>& actions) override;
  double runEpisode(Environment& env) override;

  const LinearModel2D& model(int symbol) const { return models_.at(symbol); }
  const Box2D& domain(int symbol) const { return domains_.at(symbol); }
  const Array<double>& errors(int symbol) const { return errors_.at(symbol); }

  // Called between training stages; the plain agent keeps its basis.
  virtual void refine() {}

 protected:
  double modelValue(const State& state, int column) const;
  std::map<int, LinearModel2D>& models() { return models_; }
  const SymbolPlanes& planes() const { return planes_; }

 private:
  std::map<int, LinearModel2D> models_;
  std::map<int, Box2D> domains_;
  std::map<int, Array<double>> errors_;
  Approx2DSettings settings_;
};

// Trains in stages of the given episode counts, refining the basis between stages: at the end
// of stage j (the learning loop's episode-end hook) save("before_" + j) and, unless it is the
// last stage, refine() and save("after_" + j). Episodes past the last stage learn on without
// refining; without stage counts the agent never refines.
class Staged2DAgent : public Approx2DAgent {
 public:
  Staged2DAgent(const DiscreteFunc& learningRate,
                const Policy& policy,
                const Grammar2D& rules,
                const Array<double>& image,
                const Approx2DSettings& settings,
                std::vector<int> stageCounts);
  // Advances the exploration once more than the plain agent: twice per staged episode.
  double learnEpisode(Environment& env) override;
  void onRunStart() override;
  void onEpisodeEnd(Environment& env, int episode, double greedyReturn) override;
  const std::vector<int>& stageCounts() const { return stageCounts_; }
  // Stage boundaries passed so far in this run (refine() ran at all but the last).
  int stagesDone() const { return stagesDone_; }

 private:
  std::vector<int> stageCounts_;
  int stagesDone_ = 0;
  int doneInStage_ = 0;
};

// Between stages every RBF grid doubles its resolution and is refitted to what the coarser one
// had learnt.
class CoarseFineAgent : public Staged2DAgent {
 public:
  using Staged2DAgent::Staged2DAgent;
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "Coarse to Fine"; }
  void refine() override;
};

// Between stages the bumps that received more visits than the mean plus one standard
// deviation are split into nine narrower ones.
class Adaptive2DAgent : public Staged2DAgent {
 public:
  using Staged2DAgent::Staged2DAgent;
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "Adaptive"; }
  void refine() override;
  // Visits inside each bump's support at the last refine().
  const Array<double>& loads(int symbol) const { return loads_.at(symbol); }

 private:
  std::map<int, Array<double>> loads_;
};

// Q-learning on a plain value matrix per symbol plane.
class Q2DAgent : public PlaneVisitsAgent {
 public:
  Q2DAgent(const DiscreteFunc& learningRate,
           const Policy& policy,
           const Grammar2D& rules,
           const Array<double>& image);
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "Matrix Q"; }
  std::map<int, Array<double>> valueMaps() const override { return values_; }
  Array<double> valueMap(int symbol) const override { return values_.at(symbol); }
  Histogram values(const State& state) const override;
  // Replaces the matrices (the overlapping part when shapes differ).
  void loadValueMaps(const std::map<int, Array<double>>& maps) override;
  // The value maps (as the base agent) and the visit matrices.
  void save(const std::string& tag) const override;
  double runEpisode(Environment& env) override;

 private:
  // Largest value of the state's row; 0 for a row outside the plane.
  double rowMax(const State& state) const;

  std::map<int, Array<double>> values_;
};

}  // namespace lintra
