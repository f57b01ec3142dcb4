/*
 * Learns action values over one (state key, action column) plane per grammar symbol, with either a
 * linear model or a plain matrix per plane. SymbolPlanes fixes each plane's shape from the action
 * lists and holds the visit counts; the agents size their error maps and value matrices to match.
 * A learning step looks up the action's column, forms a target, lets acceptsUpdate check both, and
 * only then changes a value. The staged agents use the end-of-episode hook to save, refine the
 * basis and carry learnt values over to it.
 */
#include "rl/approx_2d_agents.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>

#include "numeric/log.h"
#include "numeric/rbf_network2d.h"
#include "rl/approx_agents.h"

namespace lintra {
namespace {

// Copies the part of `from` that fits into `to`.
template <typename From, typename To>
void copyOverlap(const Array<From>& from, Array<To>& to) {
  // The shape of `to` never changes: a 5x3 map loaded into a 4x6 matrix copies 4 rows and 3
  // columns.
  const int rows = std::min(from.dimension(0), to.dimension(0));
  const int cols = std::min(from.dimension(1), to.dimension(1));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) to(i, j) = static_cast<To>(from(i, j));
}

// Replaces every matrix of `to` that has a two-dimensional map in `maps` by the part of that
// map that fits, zeros elsewhere.
template <typename From>
void loadOverlaps(const std::map<int, Array<From>>& maps, std::map<int, Array<double>>& to) {
  for (const auto& [symbol, map] : maps) {
    const auto it = to.find(symbol);
    // Symbols missing from `to` are skipped rather than added, so the set of planes stays the one
    // built from the grammar.
    if (it == to.end() || map.numDimensions() != 2) continue;
    // Clear first, or cells outside the overlap would keep their old contents.
    it->second.fill(0.0);
    copyOverlap(map, it->second);
  }
}

void saveMatrix(const Array<double>& m, const std::string& base) {
  saveArray(rainbow(m), base + ".png");
  saveArray(m, base + ".txt");
}

}  // namespace

// --- SymbolPlanes -----------------------------------------------------------------------------

SymbolPlanes::SymbolPlanes(const std::map<int, std::vector<Action>>& actionLists,
                           const Array<double>& image) {
  for (const auto& [symbol, actions] : actionLists) {
    // The first action's axis stands for the whole list, so all actions of a symbol must split
    // along the same axis. An empty list gives a plane without columns, which contains() rejects
    // for every state.
    const Axis axis = actions.empty() ? Axis::NONE : actions.front().axis;
    visits_.emplace(symbol,
                    Array<double>(planeRows(axis, image), static_cast<int>(actions.size())));
    for (int i = 0; i < static_cast<int>(actions.size()); ++i) columnOfRule_[actions[i].rule] = i;
  }
}

bool SymbolPlanes::contains(const State& state, int column) const {
  const auto it = visits_.find(state.symbol);
  if (it == visits_.end()) return false;
  // The array access in count() and visitsAt() relies on this range check, as do the agents'
  // direct writes through acceptsUpdate().
  const int key = state.key();
  return key >= 0 && key < it->second.dimension(0) && column >= 0 &&
         column < it->second.dimension(1);
}

double SymbolPlanes::count(const State& state, const Action& action) {
  // column() throws std::out_of_range for a rule that is in no action list; only a bad key or an
  // unknown symbol ends in the quiet 0 below.
  const int c = column(action);
  if (!contains(state, c)) return 0.0;
  return visits_.at(state.symbol)(state.key(), c) += 1.0;
}

double SymbolPlanes::visitsAt(const State& state, int column) const {
  return contains(state, column) ? visits_.at(state.symbol)(state.key(), column) : 0.0;
}

Array<int> SymbolPlanes::visitMap(int symbol) const {
  const Array<double>& v = visits_.at(symbol);
  Array<int> map(v.dimension(0), v.dimension(1));
  // Adding 0.5 makes the cast round to the nearest whole count instead of truncating.
  for (int i = 0; i < v.size(); ++i) map[i] = static_cast<int>(v[i] + 0.5);
  return map;
}

Histogram SymbolPlanes::row(const State& state) const {
  const auto it = visits_.find(state.symbol);
  if (it == visits_.end()) return Histogram(0);
  Histogram h(it->second.dimension(1));
  for (int j = 0; j < h.size(); ++j) h[j] = visitsAt(state, j);
  return h;
}

// Only the counts are reset; the shapes stay, since values and errors are indexed by the same rows
// and columns.
void SymbolPlanes::clear() {
  for (auto& [symbol, v] : visits_) v.fill(0.0);
}

void SymbolPlanes::load(const std::map<int, Array<int>>& maps) { loadOverlaps(maps, visits_); }

void SymbolPlanes::save(const std::string& prefix, const std::string& tag) const {
  for (const auto& [symbol, v] : visits_)
    saveMatrix(v, prefix + "_" + tag + "_visit_" + std::to_string(symbol));
}

// --- PlaneVisitsAgent -------------------------------------------------------------------------

PlaneVisitsAgent::PlaneVisitsAgent(const DiscreteFunc& learningRate,
                                   const Policy& policy,
                                   const Grammar2D& rules,
                                   const Array<double>& image)
    : Agent(learningRate, policy, rules, image), planes_(actionLists_, image_) {}

double& PlaneVisitsAgent::countVisit(const State& state, const Action& action) {
  // The result is a copy held in a member to satisfy the reference return type. Writing through it
  // does not change the plane, and the next call overwrites it.
  visitScratch_ = planes_.count(state, action);
  return visitScratch_;
}

bool PlaneVisitsAgent::acceptsUpdate(const State& state, int column, double target) {
  // The plane test comes first, so a pair outside the plane is dropped without using up the single
  // warning about targets that are not finite.
  return planes_.contains(state, column) && acceptTarget(target, name(), state, reportedTarget_);
}

// --- Approx2DAgent ----------------------------------------------------------------------------

Approx2DAgent::Approx2DAgent(const DiscreteFunc& learningRate,
                             const Policy& policy,
                             const Grammar2D& rules,
                             const Array<double>& image,
                             const Approx2DSettings& settings)
    : PlaneVisitsAgent(learningRate, policy, rules, image), settings_(settings) {
  // Decided once: the policy stops being data-driven below, and every symbol must be treated
  // alike.
  const bool dataDriven = policy_.isDataDriven();
  for (const auto& [symbol, actions] : actionLists_) {
    const int p = planes_.rows(symbol);
    const int n = planes_.columns(symbol);
    const Box2D domain{0.0, 0.0, static_cast<double>(p), static_cast<double>(n)};
    domains_.emplace(symbol, domain);
    errors_.emplace(symbol, Array<double>(p, n));
    // With basisCount 8, a plane of 1 row and 6 actions has 6 points and gets one constant, while
    // 2 rows and 4 actions make 8 points and get a grid.
    if (p * n < settings.basisCount) {
      FunctionFamily2D constant;
      constant.add(Constant2D(1.0));
      models_.emplace(symbol, LinearModel2D(constant));
    } else if (!dataDriven) {
      models_.emplace(
          symbol,
          LinearModel2D(RBFNetwork2D(
              domain, settings.basisCount, settings.aspect, settings.angle, settings.normalised)));
    } else {
      const RBFNetwork2D grid(domain, 20, 1.0, 0.0, /*normalise=*/true);
      Log(LogLevel::kInfo) << grid.size() << " basis function for semantics " << symbol;
      models_.emplace(symbol, LinearModel2D(grid));
    }
  }
  if (dataDriven) policy_.setKind(Policy::kEGreedy);
}

std::unique_ptr<Agent> Approx2DAgent::clone() const {
  return std::make_unique<Approx2DAgent>(*this);
}

double Approx2DAgent::modelValue(const State& state, int column) const {
  // There is no range check here: an unknown symbol throws from at(), and a point outside the
  // plane is still evaluated by the model.
  return models_.at(state.symbol).value(Vector2D(state.key(), column));
}

Array<double> Approx2DAgent::valueMap(int symbol) const {
  return models_.at(symbol).sample(domains_.at(symbol));
}

Histogram Approx2DAgent::values(const State& state) const {
  const int n = static_cast<int>(actionsOf(state).size());
  Histogram h(n);
  if (models_.count(state.symbol) == 0) return h;
  for (int i = 0; i < n; ++i) h[i] = modelValue(state, i);
  return h;
}

void Approx2DAgent::loadValueMaps(const std::map<int, Array<double>>& maps) {
  for (const auto& [symbol, map] : maps) {
    const auto it = models_.find(symbol);
    if (it == models_.end()) continue;
    // The fit must precede the loop below, because values() reads the model: the policy is given
    // the fitted approximation, not the map's own entries.
    it->second.fit(map, Vector2D(0.0, 0.0), 0.0);
    const std::vector<Action>& actions = actionLists_.at(symbol);
    const Axis axis = actions.empty() ? Axis::NONE : actions.front().axis;
    const int rows = map.dimension(0);
    for (int i = 0; i < rows; ++i) {
      // One state is rebuilt for each map row and registered before its update, so the policy
      // knows the state's actions when the values arrive.
      const State s = planeRowState(symbol, axis, i, rows);
      policy_.initState(s, actions);
      policy_.update(s, values(s));
    }
  }
  logInfo("OK");
}

void Approx2DAgent::save(const std::string& tag) const {
  const std::string head = prefix_ + "_" + tag + "_";
  for (const auto& [symbol, model] : models_) {
    const std::string m = std::to_string(symbol);
    saveMatrix(valueMap(symbol), head + m);
    saveArray(model.weights(), head + "weights_" + m + ".txt");
    // A constant model has no network, so the cast gives null and no rbf file is written for that
    // symbol.
    if (const auto* net = dynamic_cast<const RBFNetwork2D*>(&model.family()))
      net->save(head + "rbf_" + m);
    saveMatrix(errors_.at(symbol), head + "error_" + m);
  }
  planes_.save(prefix_, tag);
}

void Approx2DAgent::initState(const State& state, const std::vector<Action>& actions) {
  policy_.initState(state, actions);
}

double Approx2DAgent::runEpisode(Environment& env) {
  return runOneStepEpisode(
      env, [this](const State& s, const Action& a, double r, const State& next, bool done) {
        const int column = planes_.column(a);
        // Stays 0 when the episode is over or the next state has no actions, which makes the
        // target the bare reward.
        double qNext = 0.0;
        if (!done && !next.isEnd && !actionsOf(next).empty()) {
          // The next action only serves the target; the next iteration chooses again.
          const Action nextAction = chooseAction(next, /*greedy=*/false);
          qNext = modelValue(next, planes_.column(nextAction));
        }
        const double target = r + qNext;
        // Checked before the visit is counted, so a skipped update leaves no trace, and k below is
        // at least 1 when it divides.
        if (!acceptsUpdate(s, column, target)) return;
        const double k = countVisit(s, a);
        const double alpha = learningRate(k);
        const double y = models_.at(s.symbol).update(Vector2D(s.key(), column), target, alpha);
        double& e = errors_.at(s.symbol)(s.key(), column);
        // Running mean of the squared error: errors of 4 and then 2 give 4, then 4 + (2 - 4) / 2 =
        // 3. After clearVisits() k restarts at 1, which replaces the old mean entirely.
        e += ((y - target) * (y - target) - e) / k;
      });
}

// --- staged agents ----------------------------------------------------------------------------

Staged2DAgent::Staged2DAgent(const DiscreteFunc& learningRate,
                             const Policy& policy,
                             const Grammar2D& rules,
                             const Array<double>& image,
                             const Approx2DSettings& settings,
                             std::vector<int> stageCounts)
    : Approx2DAgent(learningRate, policy, rules, image, settings),
      stageCounts_(std::move(stageCounts)) {}

double Staged2DAgent::learnEpisode(Environment& env) {
  // The extra decay stops once the last stage is closed, and never happens without stage counts.
  if (stagesDone_ < static_cast<int>(stageCounts_.size())) policy_.decay();
  return Approx2DAgent::learnEpisode(env);
}

void Staged2DAgent::onRunStart() {
  // Only the counters restart; the models keep whatever basis they have.
  stagesDone_ = 0;
  doneInStage_ = 0;
}

void Staged2DAgent::onEpisodeEnd(Environment&, int, double) {
  const int stages = static_cast<int>(stageCounts_.size());
  // The order of the tests matters: past the last stage nothing is counted or indexed. With counts
  // {3, 2}, episode 3 closes stage 0 with before_0, refine() and after_0, and episode 5 closes
  // stage 1 with before_1 alone. A count of 0 still takes one episode.
  if (stagesDone_ >= stages || ++doneInStage_ < stageCounts_[stagesDone_]) return;
  const std::string tag = std::to_string(stagesDone_);
  save("before_" + tag);
  if (stagesDone_ + 1 < stages) {
    refine();
    save("after_" + tag);
  }
  ++stagesDone_;
  doneInStage_ = 0;
}

std::unique_ptr<Agent> CoarseFineAgent::clone() const {
  return std::make_unique<CoarseFineAgent>(*this);
}

void CoarseFineAgent::refine() {
  for (auto& [symbol, model] : models()) {
    auto* net = dynamic_cast<RBFNetwork2D*>(&model.family());
    // Constant models and single-function networks are left as they are.
    if (net == nullptr || net->size() <= 1) continue;
    // Sample before changing the resolution: `net` is the model's own basis, so afterwards the old
    // weights no longer describe what was learnt. The weights are then resized to the new basis
    // and fitted to these samples.
    const Array<double> samples = model.sample(domain(symbol));
    net->setResolution(2.0);
    model.resizeWeights();
    model.fit(samples, Vector2D(0.0, 0.0), 0.0);
  }
}

std::unique_ptr<Agent> Adaptive2DAgent::clone() const {
  return std::make_unique<Adaptive2DAgent>(*this);
}

void Adaptive2DAgent::refine() {
  for (auto& [symbol, model] : models()) {
    auto* net = dynamic_cast<RBFNetwork2D*>(&model.family());
    if (net == nullptr || net->size() <= 1) continue;
    const Array<double>& visits = planes().counts(symbol);
    Array<double> load(net->size());
    for (int k = 0; k < net->size(); ++k) {
      const Array<bool>& support = net->support(k);
      for (int i = 0; i < support.size(); ++i)
        if (support[i]) load[k] += visits[i];
    }
    const double mean = load.sum() / load.size();
    // The comparison below is strict, so a plane without visits (all loads 0, threshold 0) splits
    // nothing.
    const double threshold = mean + load.standardDeviation();
    // Taken before the loop because split() enlarges the network; `load` has entries for the
    // original bumps only, and new ones are not split again in this pass.
    const int original = net->size();
    for (int k = 0; k < original; ++k) {
      if (load[k] <= threshold) continue;
      // Read the weight before the split, then hand it to resizeWeights() for the added functions.
      // Resizing after each split keeps the weights in step with the network for the next k.
      const double w = model.weights()[k];
      net->split(k);
      model.resizeWeights(w);
    }
    // Moved only now, as the loop still needed it. The stored loads are indexed by the bumps as
    // they were before splitting.
    loads_.insert_or_assign(symbol, std::move(load));
    Log(LogLevel::kInfo) << net->size() << " functions";
  }
}

// --- Q2DAgent ---------------------------------------------------------------------------------

Q2DAgent::Q2DAgent(const DiscreteFunc& learningRate,
                   const Policy& policy,
                   const Grammar2D& rules,
                   const Array<double>& image)
    : PlaneVisitsAgent(learningRate, policy, rules, image) {
  // Copying the newly built planes, whose counts are still zero, gives each value matrix its shape
  // and zero start.
  for (const auto& [symbol, v] : planes_.all()) values_.emplace(symbol, Array<double>(v));
}

std::unique_ptr<Agent> Q2DAgent::clone() const { return std::make_unique<Q2DAgent>(*this); }

Histogram Q2DAgent::values(const State& state) const {
  const auto it = values_.find(state.symbol);
  if (it == values_.end()) return Histogram(0);
  Histogram h(it->second.dimension(1));
  const int key = state.key();
  // A key outside the plane yields a full-length row of zeros, so callers can still index it by
  // action.
  if (key < 0 || key >= it->second.dimension(0)) return h;
  for (int j = 0; j < h.size(); ++j) h[j] = it->second(key, j);
  return h;
}

double Q2DAgent::rowMax(const State& state) const {
  const Histogram h = values(state);
  if (h.size() == 0 || !planes_.contains(state, 0)) return 0.0;
  // Starting from the lowest double rather than 0 keeps all-negative rows right: values -3 and -1
  // give -1.
  double m = -std::numeric_limits<double>::max();
  for (double v : h.bins()) m = std::max(m, v);
  return m;
}

void Q2DAgent::loadValueMaps(const std::map<int, Array<double>>& maps) {
  loadOverlaps(maps, values_);
}

void Q2DAgent::save(const std::string& tag) const {
  Agent::save(tag);
  planes_.save(prefix_, tag);
}

double Q2DAgent::runEpisode(Environment& env) {
  return runOneStepEpisode(
      env, [this](const State& s, const Action& a, double r, const State& next, bool done) {
        const int column = planes_.column(a);
        // The target takes the best value of the next row, whichever action the policy picks next,
        // unlike Approx2DAgent, which uses a chosen action.
        const double target = r + (done ? 0.0 : rowMax(next));
        if (acceptsUpdate(s, column, target))
          learnToward(values_.at(s.symbol)(s.key(), column), s, a, target);
      });
}

}  // namespace lintra
