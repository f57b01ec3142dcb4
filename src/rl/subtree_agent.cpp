#include "rl/subtree_agent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <opencv2/imgproc.hpp>

#include "grammar/operator2d.h"
#include "numeric/flat_table.h"
#include "numeric/random.h"
#include "reward/reward.h"

namespace lintra {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t bitsOf(double d) {
  std::uint64_t u = 0;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

std::int32_t onGrid(double v) {
  if (!std::isfinite(v)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::lround(v));
}

// The Set operators of a right-hand side, outermost first.
void collectSets(const IStemShape2D& shape, std::vector<const Set2D*>& out) {
  if (const auto* set = dynamic_cast<const Set2D*>(&shape)) out.push_back(set);
  if (const auto* op = dynamic_cast<const Operator2D*>(&shape)) {
    for (const auto& operand : op->operands()) collectSets(*operand, out);
  }
}

// Extent of the state's scope along its split axis; 0 for other axes.
double extentOf(const State& state) {
  if (state.axis == Axis::X) return state.scope.dimension().x();
  if (state.axis == Axis::Y) return state.scope.dimension().y();
  return 0.0;
}

}  // namespace

std::size_t SubtreeAgent::KeyHash::operator()(const Key& k) const {
  std::uint64_t h = 1469598103934665603ull;
  h = mix(h, (std::uint64_t(std::uint32_t(k.symbol)) << 32) | std::uint32_t(k.tag));
  h = mix(h, (std::uint64_t(std::uint32_t(k.x)) << 32) | std::uint32_t(k.y));
  h = mix(h, (std::uint64_t(std::uint32_t(k.w)) << 32) | std::uint32_t(k.h));
  h = mix(h, k.context);
  return static_cast<std::size_t>(h);
}

SubtreeAgent::SubtreeAgent(const DiscreteFunc& learningRate,
                           const Policy& policy,
                           const Grammar2D& rules,
                           const Array<double>& image)
    : Agent(learningRate, policy, rules, image) {
  std::map<std::string, int> slots;
  binds_.resize(rules.ruleCount());
  bindsByLeaf_.resize(rules.ruleCount(), false);
  for (std::size_t i = 0; i < rules.ruleCount(); ++i) {
    std::vector<const Set2D*> sets;
    collectSets(rules.rule(i).rhs(), sets);
    for (const Set2D* set : sets) {
      const auto [it, added] = slots.emplace(set->variable(), static_cast<int>(slots.size()));
      binds_[i].push_back(it->second);
      const Parameter2D& value = set->value();
      if (value.hasValue() && value.value().isExpression()) bindsByLeaf_[i] = true;
    }
  }
  boundBy_.assign(slots.size(), 0);
  for (std::size_t i = 0; i < rules.ruleCount(); ++i) {
    BasicShapeSet shapes;
    rules.rule(i).collectShapes(shapes);
    auto& produced = produces_[rules.rule(i).lhs()];
    for (const BasicShape2D& shape : shapes) produced.emplace(shape.id, shape.name);
  }
}

std::unique_ptr<Agent> SubtreeAgent::clone() const { return std::make_unique<SubtreeAgent>(*this); }

std::unique_ptr<Agent> SubtreeAgent::roundLearner(std::size_t learner_index) const {
  auto learner = std::make_unique<SubtreeAgent>(*this);
  for (Table& stripe : learner->table_) stripe.clear();
  learner->shared_ = this;
  learner->explorer_ = learner_index;
  return learner;
}

std::size_t SubtreeAgent::stateCount() const {
  std::size_t n = 0;
  for (const Table& stripe : table_) n += stripe.size();
  return n;
}

std::size_t SubtreeAgent::largestStripe() const {
  std::size_t n = 0;
  for (const Table& stripe : table_) n = std::max(n, stripe.size());
  return n;
}

std::size_t SubtreeAgent::stripeOf(const Key& key) {
  // The high bits of a hash whose every bit moves them (the combined hash's high bits hardly
  // change between nearby leaves, which would crowd a round's merge into a few stripes); the
  // maps take their buckets from the low ones.
  return static_cast<std::size_t>(mixBits(KeyHash()(key)) >> 58) % kRoundStripes;
}

SubtreeAgent::Key SubtreeAgent::keyOf(const AtomicShape2D& leaf) const {
  const Scope2D& s = leaf.scope;
  return {leaf.bs.id,
          leaf.tag,
          onGrid(s.x()),
          onGrid(s.y()),
          onGrid(s.width()),
          onGrid(s.height()),
          context_};
}

void SubtreeAgent::buildBounds(const IReward& reward) {
  boundsOf_ = &reward;
  const int w = reward.width();
  const int h = reward.height();
  // The classes each symbol's derivations can make, as a mask over the reward's classes: a
  // leaf's pixels can score at most the best of those.
  std::vector<std::string> classes;
  for (const auto& [name, map] : reward.scores()) classes.push_back(name);
  const auto classBit = [&](const std::string& name) -> std::uint64_t {
    const auto it = std::find(classes.begin(), classes.end(), name);
    const auto k = static_cast<std::size_t>(it - classes.begin());
    return it == classes.end() || k >= 64 ? 0 : std::uint64_t(1) << k;
  };
  std::map<int, std::uint64_t> reach;
  for (const auto& [symbol, shapes] : produces_) {
    std::uint64_t mask = 0;
    for (const auto& [id, name] : shapes) mask |= classBit(name);
    reach[symbol] = mask;
  }
  for (bool grew = true; grew;) {  // the closure over the symbols produced
    grew = false;
    for (auto& [symbol, mask] : reach) {
      for (const auto& [id, name] : produces_.at(symbol)) {
        const auto child = reach.find(id);
        if (child == reach.end() || (mask | child->second) == mask) continue;
        mask |= child->second;
        grew = true;
      }
    }
  }
  boundMaps_.clear();
  boundOfSymbol_.clear();
  std::map<std::uint64_t, std::size_t> map_of_mask;
  for (const auto& [symbol, mask] : reach) {
    auto [it, added] = map_of_mask.try_emplace(mask, boundMaps_.size());
    if (added) {
      cv::Mat best(h, w, CV_64F, cv::Scalar(0.0));
      std::size_t k = 0;
      for (const auto& [name, map] : reward.scores()) {
        const bool in_mask = k < 64 && (mask >> k & 1) != 0;
        ++k;
        if (!in_mask || map.numDimensions() != 2 || map.dimension(0) != w ||
            map.dimension(1) != h) {
          continue;
        }
        for (int y = 0; y < h; ++y) {
          auto* row = best.ptr<double>(y);
          for (int x = 0; x < w; ++x) row[x] = std::max(row[x], map(x, y));
        }
      }
      cv::Mat integral;
      cv::integral(best, integral, CV_64F);
      boundMaps_.push_back(integral);
    }
    boundOfSymbol_[symbol] = it->second;
  }
}

double SubtreeAgent::boundOf(const AtomicShape2D& leaf) const {
  const auto map = boundOfSymbol_.find(leaf.bs.id);
  if (boundsOf_ == nullptr || map == boundOfSymbol_.end()) return 0.0;
  const PixelBox box = boundsOf_->pixelBox(leaf);
  double bound = 0.0;
  if (!box.isEmpty()) {
    const cv::Mat& i = boundMaps_[map->second];
    bound = i.at<double>(box.y1, box.x1) + i.at<double>(box.y0, box.x0) -
            i.at<double>(box.y0, box.x1) - i.at<double>(box.y1, box.x0);
  }
  // A shape matching a constraint box scores twice its area whatever its pixels.
  for (const auto& [label, boxes] : boundsOf_->constraints()) {
    for (const Scope2D& c : boxes) {
      const Scope2D& s = leaf.scope;
      if (c.x() >= s.x() - 4.1 && c.y() >= s.y() - 4.1 &&
          c.x() + c.width() <= s.x() + s.width() + 4.1 &&
          c.y() + c.height() <= s.y() + s.height() + 4.1) {
        bound += 2.0 * (c.width() + 4.1) * (c.height() + 4.1);
      }
    }
  }
  return bound;
}

const SubtreeAgent::Entry* SubtreeAgent::findEntry(const Key& key) const {
  const Table& mine = table_[stripeOf(key)];
  if (const auto it = mine.find(key); it != mine.end()) return &it->second;
  if (shared_ == nullptr) return nullptr;
  const Table& theirs = shared_->table_[stripeOf(key)];
  const auto it = theirs.find(key);
  return it == theirs.end() ? nullptr : &it->second;
}

SubtreeAgent::Entry& SubtreeAgent::entryOf(const Key& key, const AtomicShape2D& leaf) {
  const std::size_t stripe = stripeOf(key);
  Table& mine = table_[stripe];
  auto [it, added] = mine.try_emplace(key);
  if (added && shared_ != nullptr) {
    // A round learner's first touch of the leaf in the round: its own copy of the shared entry.
    const Table& theirs = shared_->table_[stripe];
    if (const auto found = theirs.find(key); found != theirs.end()) {
      it->second = found->second;
      return it->second;
    }
  }
  if (added) {
    const auto actions = actionLists_.find(leaf.bs.id);
    it->second.choices.resize(actions == actionLists_.end() ? 0 : actions->second.size());
    it->second.bound = boundOf(leaf);
    it->second.upper = it->second.bound;
  }
  return it->second;
}

double SubtreeAgent::leafValue(const AtomicShape2D& leaf) const {
  const Entry* entry = findEntry(keyOf(leaf));
  if (entry == nullptr || entry->best < 0) return 0.0;
  return entry->choices[static_cast<std::size_t>(entry->best)].value;
}

double SubtreeAgent::priorOf(const State& state, const Action& action) const {
  return policy_.isDataDriven() ? policy_.cutPrior(state.axis, state.key(), extentOf(state), action)
                                : 0.0;
}

int SubtreeAgent::mostPromising(const State& state) const {
  const std::vector<Action>& actions = actionsOf(state);
  int best = 0;
  double best_prior = -1.0;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const double p = priorOf(state, actions[i]);
    if (p > best_prior) best_prior = p, best = static_cast<int>(i);
  }
  return best;
}

int SubtreeAgent::explore(Entry& entry, const State& state) {
  // The largest optimistic value; a tried choice reaching it is taken over an untried one (its
  // subtree is known to get there), and of equal tried ones one at random. A choice already taken
  // in this episode is left out while others remain, so a leaf met again (a relabelling cycle)
  // moves on.
  std::uint16_t least = std::numeric_limits<std::uint16_t>::max();
  for (const Choice& c : entry.choices) least = std::min(least, c.pending);
  double top = -std::numeric_limits<double>::max();
  bool untried = false;
  for (const Choice& c : entry.choices) {
    if (c.pending != least) continue;
    if (c.visits == 0) {
      untried = true;
    } else {
      top = std::max(top, c.upper);
    }
  }
  if (untried) top = std::max(top, entry.bound);
  int pick = -1;
  int ties = 0;
  // A tried choice is taken over untried ones on its optimistic value alone, except one whose
  // child keeps the leaf's scope (a relabelling): through a cycle of relabellings a leaf's own
  // bound comes back to it, so such a choice must have reached the bound.
  const auto takable = [&](const Choice& c) {
    return c.pending == least && c.visits > 0 &&
           (!untried || !c.keepsScope || c.value >= entry.bound);
  };
  for (std::size_t i = 0; i < entry.choices.size(); ++i) {
    const Choice& c = entry.choices[i];
    if (takable(c) && c.upper == top && randomInt(++ties) == 0) pick = static_cast<int>(i);
  }
  if (pick >= 0 && explorer_ > 0 && !deviated_) {
    // Round learners start a round from one table, so without this they would all refute the
    // same most optimistic subtree first. Once in an episode, at the first leaf where several
    // tried choices could still beat its best, round learner k takes the one of the k-th largest
    // optimistic value (from the top again past the last), as a lone learner would after
    // refuting those above.
    const double best = entry.best >= 0 ? entry.choices[static_cast<std::size_t>(entry.best)].value
                                        : -std::numeric_limits<double>::max();
    open_.clear();
    for (std::size_t i = 0; i < entry.choices.size(); ++i) {
      const Choice& c = entry.choices[i];
      if (takable(c) && c.upper > best) open_.emplace_back(c.upper, static_cast<int>(i));
    }
    if (open_.size() > 1) {
      deviated_ = true;
      const auto nth = open_.begin() + static_cast<std::ptrdiff_t>(explorer_ % open_.size());
      std::nth_element(open_.begin(), nth, open_.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
      });
      pick = nth->second;
    }
  }
  if (pick < 0 && explorer_ > 0) {
    // Round learners start a round from one table: each takes another of the untried ones, in
    // the order of their cuts' strength (of equal ones, the first).
    const std::vector<Action>& actions = actionsOf(state);
    untried_.clear();
    for (std::size_t i = 0; i < entry.choices.size(); ++i) {
      const Choice& c = entry.choices[i];
      if (c.visits == 0 && c.pending == least) {
        untried_.emplace_back(priorOf(state, actions[i]), static_cast<int>(i));
      }
    }
    if (!untried_.empty()) {
      const auto nth = untried_.begin() + static_cast<std::ptrdiff_t>(explorer_ % untried_.size());
      std::nth_element(untried_.begin(), nth, untried_.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
      });
      pick = nth->second;
    }
  }
  if (pick < 0) {
    // Of the untried ones, the strongest cut.
    const std::vector<Action>& actions = actionsOf(state);
    double best_prior = -1.0;
    for (std::size_t i = 0; i < entry.choices.size(); ++i) {
      const Choice& c = entry.choices[i];
      if (c.visits != 0 || c.pending != least) continue;
      const double p = priorOf(state, actions[i]);
      if (p > best_prior) best_prior = p, pick = static_cast<int>(i);
    }
  }
  Choice& chosen = entry.choices[static_cast<std::size_t>(pick)];
  if (chosen.pending < std::numeric_limits<std::uint16_t>::max()) ++chosen.pending;
  return pick;
}

void SubtreeAgent::noteBindings(int rule, const Key& leaf) {
  const auto& slots = binds_[static_cast<std::size_t>(rule)];
  if (slots.empty()) return;
  const std::uint64_t by = bindsByLeaf_[static_cast<std::size_t>(rule)]
                               ? mix(std::uint64_t(rule) + 1, KeyHash()(leaf))
                               : std::uint64_t(rule) + 1;
  for (const int slot : slots) boundBy_[static_cast<std::size_t>(slot)] = by;
  context_ = 0;
  for (const std::uint64_t b : boundBy_) context_ = mix(context_, b);
}

template <typename Choose, typename After>
double SubtreeAgent::walk(Environment& env, Choose&& choose, After&& after) {
  steps_.clear();
  std::fill(boundBy_.begin(), boundBy_.end(), 0);
  context_ = 0;
  double g = 0.0;
  State s = env.currentState();
  while (!s.isEnd) {
    if (!canAct(env, s)) break;
    const ShapeNode* node = env.currentNode();
    const Key key = keyOf(node->data());
    Entry* entry = nullptr;
    const int choice = choose(s, key, *node, entry);
    const Action& action = actionsOf(s)[static_cast<std::size_t>(choice)];
    noteBindings(action.rule, key);
    const double r = env.step(action);
    steps_.push_back({key, choice, r, node, entry});
    g += r;
    after(static_cast<int>(steps_.size()));
    s = env.currentState();
  }
  return g;
}

void SubtreeAgent::backUp(const Environment& env) {
  const std::size_t n = steps_.size();
  // Steps in subtree i: the derivation expands depth-first, so the subtree of step i is steps
  // i .. i + span[i] - 1 and its children's steps follow one another in child order.
  auto& span = span_;
  span.assign(n, 0);
  // Children are expanded after their parent, so the reverse order backs up every subtree
  // before the rule that made it.
  for (std::size_t i = n; i-- > 0;) {
    const Step& step = steps_[i];
    double value = step.reward;
    double upper = step.reward;
    std::int32_t steps = 1;
    std::uint64_t outcome = bitsOf(step.reward);
    std::size_t next = i + 1;
    bool complete = true;
    bool keeps_scope = false;
    for (const ShapeNode* c = step.node->firstChild(); c != nullptr; c = c->nextSibling()) {
      // A terminal child counts through the reward alone.
      if (!env.hasRules(c->data().bs.id)) continue;
      if (next >= n || steps_[next].node != c || span[next] == 0) {
        complete = false;  // the episode ended before this subtree did
        break;
      }
      const Step& child = steps_[next];
      const Choice& child_best = child.entry->choices[static_cast<std::size_t>(child.entry->best)];
      value += child_best.value;
      steps += child_best.steps;
      upper += child.entry->upper;
      keeps_scope = keeps_scope || c->data().scope == step.node->data().scope;
      outcome = mix(outcome, KeyHash()(child.key));
      next += span[next];
    }
    Entry& entry = *step.entry;
    Choice& choice = entry.choices[static_cast<std::size_t>(step.choice)];
    choice.pending = 0;
    if (!complete) continue;
    span[i] = next - i;
    Choice seen;
    seen.value = value;
    seen.upper = upper;
    seen.steps = steps;
    seen.outcome = static_cast<std::uint32_t>(outcome ^ (outcome >> 32));
    seen.keepsScope = keeps_scope;
    absorb(choice, seen, /*merging=*/false);
    settle(entry);
    if (shared_ != nullptr) {
      visits_[stripeOf(step.key)].push_back({step.key,
                                             step.choice,
                                             static_cast<std::int32_t>(entry.choices.size()),
                                             entry.bound,
                                             seen});
    }
  }
}

void SubtreeAgent::absorb(Choice& choice, const Choice& seen, bool merging) {
  choice.keepsScope = seen.keepsScope;
  if (choice.visits == 0) {
    choice.value = seen.value;
    choice.upper = seen.upper;
    choice.steps = seen.steps;
    choice.outcome = seen.outcome;
  } else if (!choice.varies && seen.outcome == choice.outcome) {
    // The same subtree: it is worth what its children are worth now.
    if (!merging || seen.beats(choice)) {
      choice.value = seen.value;
      choice.steps = seen.steps;
    }
    choice.upper = merging ? std::min(choice.upper, seen.upper) : seen.upper;
  } else {
    choice.varies = true;
    const double weight = 1.0 / (choice.visits + 1);
    choice.value += weight * (seen.value - choice.value);
    choice.upper += weight * (seen.upper - choice.upper);
    choice.steps = seen.steps;
  }
  ++choice.visits;
}

void SubtreeAgent::settle(Entry& entry) {
  int best = -1;
  bool untried = false;
  double best_upper = -std::numeric_limits<double>::max();
  for (std::size_t k = 0; k < entry.choices.size(); ++k) {
    const Choice& c = entry.choices[k];
    if (c.visits == 0) {
      untried = true;
      continue;
    }
    best_upper = std::max(best_upper, c.upper);
    if (best < 0 || c.beats(entry.choices[static_cast<std::size_t>(best)])) {
      best = static_cast<int>(k);
    }
  }
  entry.best = best;
  entry.upper = untried ? std::max(best_upper, entry.bound) : best_upper;
}

void SubtreeAgent::mergeRound(const std::vector<Agent*>& learners, std::size_t stripe) {
  Table& table = table_[stripe];
  // The leaves near the root come in every episode of the round: each entry is settled once,
  // after all its visits, as settling reads every choice of the leaf.
  std::vector<Entry*> touched;
  for (const Agent* agent : learners) {
    const auto& learner = dynamic_cast<const SubtreeAgent&>(*agent);
    for (const Visit& v : learner.visits_[stripe]) {
      auto [it, added] = table.try_emplace(v.key);
      Entry& entry = it->second;
      if (added) {
        entry.choices.resize(static_cast<std::size_t>(v.choices));
        entry.bound = v.bound;
        entry.upper = v.bound;
      }
      absorb(entry.choices[static_cast<std::size_t>(v.choice)], v.seen, /*merging=*/true);
      touched.push_back(&entry);
    }
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (Entry* entry : touched) settle(*entry);
}

void SubtreeAgent::startRound() {
  for (Table& stripe : table_) stripe.clear();
  for (std::vector<Visit>& visits : visits_) visits.clear();
}

int SubtreeAgent::greedyChoice(const State& state, const Key& key, const ShapeNode& leaf) {
  const Entry* entry = findEntry(key);
  // A leaf comes back within an episode only through shapes that keep their parent's scope (a
  // relabelling, a split whose size does not fit): only those are counted.
  const ShapeNode* parent = leaf.parent();
  const bool same_scope = parent != nullptr && parent->data().scope == leaf.data().scope;
  const int repeat = same_scope ? repeats_[key]++ : 0;
  if (repeat == 0) {
    return entry != nullptr && entry->best >= 0 ? entry->best : mostPromising(state);
  }
  // The leaf came back within the episode (a relabelling cycle): its next choice in the order
  // of preference, so that the episode moves on.
  const std::vector<Action>& actions = actionsOf(state);
  std::vector<int> order(actions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  const auto tried = [&](int i) {
    return entry != nullptr && entry->choices[static_cast<std::size_t>(i)].visits > 0;
  };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    if (tried(a) != tried(b)) return tried(a);
    if (tried(a)) {
      return entry->choices[static_cast<std::size_t>(a)].beats(
          entry->choices[static_cast<std::size_t>(b)]);
    }
    return priorOf(state, actions[static_cast<std::size_t>(a)]) >
           priorOf(state, actions[static_cast<std::size_t>(b)]);
  });
  return order[static_cast<std::size_t>(repeat) % order.size()];
}

double SubtreeAgent::runEpisode(Environment& env) {
  deviated_ = false;
  const double g = walk(
      env,
      [this](const State& s, const Key& key, const ShapeNode& leaf, Entry*& entry) {
        entry = &entryOf(key, leaf.data());
        return explore(*entry, s);
      },
      [](int) {});
  backUp(env);
  return g;
}

double SubtreeAgent::learnEpisode(Environment& env) {
  if (env.reward() != nullptr && env.reward() != boundsOf_) buildBounds(*env.reward());
  env.reset();
  policy_.decay();
  return runEpisode(env);
}

double SubtreeAgent::greedyEpisode(Environment& env) {
  env.reset();
  repeats_.clear();
  return walk(
      env,
      [this](const State& s, const Key& key, const ShapeNode& leaf, Entry*&) {
        return greedyChoice(s, key, leaf);
      },
      [](int) {});
}

double SubtreeAgent::demoEpisode(Environment& env, const FrameCallback& onFrame) {
  env.reset();
  repeats_.clear();
  return walk(
      env,
      [this](const State& s, const Key& key, const ShapeNode& leaf, Entry*&) {
        const int choice = greedyChoice(s, key, leaf);
        countVisit(s, actionsOf(s)[static_cast<std::size_t>(choice)]);
        return choice;
      },
      [&](int step) {
        if (onFrame) onFrame(env.derivation(), step);
      });
}

Array<double> SubtreeAgent::valueMap(int symbol) const {
  const std::vector<Action>& actions = actionLists_.at(symbol);
  const Axis axis = actions.empty() ? Axis::NONE : actions.front().axis;
  const int rows = planeRows(axis, image_);
  const int cols = static_cast<int>(actions.size());
  Array<double> map(rows, cols);
  map.fill(0.0);
  Array<int> seen(rows, cols);
  seen.fill(0);
  for (const Table& stripe : table_) {
    for (const auto& [key, entry] : stripe) {
      if (key.symbol != symbol) continue;
      const int row = axis == Axis::X ? key.x : axis == Axis::Y ? key.y : 0;
      if (row < 0 || row >= rows) continue;
      for (int j = 0; j < cols && j < static_cast<int>(entry.choices.size()); ++j) {
        const Choice& c = entry.choices[static_cast<std::size_t>(j)];
        if (c.visits == 0) continue;
        if (seen(row, j) == 0 || c.value > map(row, j)) map(row, j) = c.value;
        seen(row, j) = 1;
      }
    }
  }
  return map;
}

Histogram SubtreeAgent::values(const State& state) const {
  const std::vector<Action>& actions = actionsOf(state);
  Histogram h(static_cast<int>(actions.size()));
  for (int i = 0; i < h.size(); ++i) h[i] = 0.0;
  const Key key{state.symbol,
                -1,
                onGrid(state.scope.x()),
                onGrid(state.scope.y()),
                onGrid(state.scope.width()),
                onGrid(state.scope.height()),
                0};
  const Entry* entry = findEntry(key);
  if (entry == nullptr) return h;
  for (int i = 0; i < h.size() && i < static_cast<int>(entry->choices.size()); ++i) {
    h[i] = entry->choices[static_cast<std::size_t>(i)].value;
  }
  return h;
}

}  // namespace lintra
