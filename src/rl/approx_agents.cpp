/*
 * Builds the approximating agents by type name and implements those that learn on the state-action
 * value table. QStyleAgent runs the episode and forms the target from the reward and the best next
 * value, then hands it to learnStep, where the agents differ. SmoothQAgent blurs the state's row
 * after each update, while ApproxQAgent trains a linear model per state and copies its predictions
 * back into the table. The table therefore stays the common source of values, and the models must
 * be kept in step with it.
 */
#include "rl/approx_agents.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>

#include "numeric/atomic_file.h"
#include "numeric/log.h"
#include "rl/approx_2d_agents.h"

namespace lintra {

std::unique_ptr<Agent> makeApproxAgent(const AgentConfig& c, const std::string& type) {
  // The schedule is dereferenced at once, so config.learningRate must be set.
  const DiscreteFunc& lr = *c.learningRate;
  if (type == "SmoothQ")
    return std::make_unique<SmoothQAgent>(lr, c.policy, c.rules, c.image, c.smoothingSigma);
  if (type == "ApproxQ")
    return std::make_unique<ApproxQAgent>(
        lr, c.policy, c.rules, c.image, c.basisCount, c.basisKind, c.withConstant, c.normalised);
  // Filled by position, so the order must follow the fields of Approx2DSettings: count, aspect,
  // angle, normalised.
  const Approx2DSettings s{c.basisCount, c.rbfAspect, c.rbfAngle, c.normalised};
  if (type == "Approx2D") return std::make_unique<Approx2DAgent>(lr, c.policy, c.rules, c.image, s);
  if (type == "CoarseFine")
    return std::make_unique<CoarseFineAgent>(lr, c.policy, c.rules, c.image, s, c.stageCounts);
  if (type == "Adaptive")
    return std::make_unique<Adaptive2DAgent>(lr, c.policy, c.rules, c.image, s, c.stageCounts);
  if (type == "Q2D") return std::make_unique<Q2DAgent>(lr, c.policy, c.rules, c.image);
  // Null tells the caller that the name belongs to none of the agents built here.
  return nullptr;
}

bool acceptTarget(double target, const std::string& agent, const State& state, bool& reported) {
  // False for NaN and both infinities. A single such target would stay in the running values and
  // spread to other states through their next-state maximum.
  if (std::isfinite(target)) return true;
  if (!reported) {
    Log(LogLevel::kWarning) << "Agent " << agent << ": the target " << target << " for symbol "
                            << state.name << " (id " << state.symbol << ") at " << state.key()
                            << " is not finite (check the reward model); such updates are skipped";
    // The flag belongs to the calling agent, so each agent warns once however many updates it
    // skips.
    reported = true;
  }
  return false;
}

double QStyleAgent::runEpisode(Environment& env) {
  return runOneStepEpisode(
      env, [this](const State& s, const Action& a, double r, const State& next, bool done) {
        const double target = r + nextMaxValue(next, done);
        if (acceptTarget(target, name(), s, reportedTarget_)) learnStep(s, a, target);
      });
}

SmoothQAgent::SmoothQAgent(const DiscreteFunc& learningRate,
                           const Policy& policy,
                           const Grammar2D& rules,
                           const Array<double>& image,
                           double sigma)
    : QStyleAgent(learningRate, policy, rules, image), sigma_(sigma) {}

std::unique_ptr<Agent> SmoothQAgent::clone() const { return std::make_unique<SmoothQAgent>(*this); }

void SmoothQAgent::learnStep(const State& state, const Action& action, double target) {
  learnToward(q_.entry(state, action), state, action, target);
  // A reference into the table, so the assignment below replaces the stored row. Smoothing the
  // whole row lets one update also move the values of neighbouring actions.
  Histogram& values = q_.values(state);
  values = values.smooth(sigma_);
}

ApproxQAgent::ApproxQAgent(const DiscreteFunc& learningRate,
                           const Policy& policy,
                           const Grammar2D& rules,
                           const Array<double>& image,
                           int basisCount,
                           std::string basisKind,
                           bool withConstant,
                           bool normalised)
    : QStyleAgent(learningRate, policy, rules, image),
      basisCount_(basisCount),
      basisKind_(std::move(basisKind)),
      withConstant_(withConstant),
      normalised_(normalised) {}

std::unique_ptr<Agent> ApproxQAgent::clone() const { return std::make_unique<ApproxQAgent>(*this); }

LinearModel ApproxQAgent::makeModel(const std::vector<Action>& actions) const {
  const int n = static_cast<int>(actions.size());
  // With basisCount 8 and the constant on, 5 actions give 5 Diracs plus the constant, 6 functions
  // in all; 8 actions go on to the basis set below.
  if (n < basisCount_) {
    // One Dirac at each action's own value: the values need not be evenly spaced.
    BasisSet basis;
    for (const Action& a : actions) basis.add(Dirac(a.value));
    if (withConstant_) {
      Polynomial one(0);
      one[0] = 1.0;
      basis.add(one);
    }
    basis.setNormalized(normalised_);
    return LinearModel(std::move(basis));
  }
  BasisSpec settings;
  // front() needs a non-empty list. A positive basisCount_ ensures it, since an empty list then
  // takes the branch above.
  settings.lo = actions.front().value;
  settings.hi = actions.front().value;
  // The list need not be sorted by value, so the range is found by scanning it.
  for (const Action& a : actions) {
    settings.lo = std::min(settings.lo, a.value);
    settings.hi = std::max(settings.hi, a.value);
  }
  settings.count = basisCount_;
  settings.normalize = normalised_;
  settings.constant = withConstant_;
  return LinearModel(makeBasisSet(settings, basisKind_));
}

void ApproxQAgent::initState(const State& state, const std::vector<Action>& actions) {
  Agent::initState(state, actions);
  // Initialising a state again replaces its model and drops the learnt weights. A state without
  // actions gets no model.
  if (!actions.empty()) models_.insert_or_assign(state, makeModel(actions));
}

const LinearModel* ApproxQAgent::model(const State& state) const {
  const auto it = models_.find(state);
  return it == models_.end() ? nullptr : &it->second;
}

void ApproxQAgent::readBack(const State& state, const LinearModel& model) {
  // One update can shift the prediction for several actions, so every entry of the state is
  // rewritten, not just the action taken.
  for (const Action& b : actionsOf(state)) q_.entry(state, b) = model.value(b.value);
}

void ApproxQAgent::learnStep(const State& state, const Action& action, double target) {
  countVisit(state, action);
  // The step size follows the visits of the whole state, because its actions share one set of
  // weights. The visit is counted first: after 3 and 2 earlier visits to two actions, the rate is
  // taken at 6.
  const double alpha = learningRate(visits(state).sum());
  auto it = models_.find(state);
  if (it == models_.end()) it = models_.emplace(state, makeModel(actionsOf(state))).first;
  it->second.update(action.value, target, alpha);
  readBack(state, it->second);
}

void ApproxQAgent::setValueTable(const ValueTable& table) {
  Agent::setValueTable(table);
  const std::string file = prefix_ + "_output_q.txt";
  try {
    // Fitting and writing share one pass, so installing a table also needs prefix_ to name a
    // writable place. Each state gets two lines, its values before and after the fit.
    writeFileAtomically(file, [&](std::ostream& out) {
      for (const State& s : q_.states()) {
        const std::vector<Action>& actions = actionsOf(s);
        if (actions.empty()) continue;
        Histogram& values = q_.values(s);
        // Gaps must be filled before the first write and the fit, as both read the row.
        values.fillGaps();
        std::vector<double> inputs;
        for (const Action& a : actions) inputs.push_back(a.value);
        LinearModel model = makeModel(actions);
        model.fit(inputs, values.bins());
        out << s.symbol << " " << s.key() << " ";
        values.write(out);
        out << "\n";
        // Overwrites the row that `values` refers to, which is why the second write shows the
        // fitted values.
        readBack(s, model);
        out << s.symbol << " " << s.key() << " ";
        values.write(out);
        out << "\n\n";
        models_.insert_or_assign(s, std::move(model));
      }
    });
  } catch (const FileWriteError& e) {
    // Rethrown as the error type that makeAgent's callers already handle for initial value files.
    throw ArrayFileError(std::string("cannot write the Q table: ") + e.what());
  }
}

}  // namespace lintra
