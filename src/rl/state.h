#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "grammar/axis.h"
#include "grammar/scope2d.h"

namespace lintra {

// A decision point of the parsing process: the leaf being expanded, or the End.
// Only `symbol` and `key()` make up its identity, so leaves of one symbol at the same
// rounded position along the symbol's split axis share their table entries.
struct State {
  State() = default;
  State(const State&) = default;
  State(State&&) = default;
  State& operator=(const State&) = default;
  State& operator=(State&&) = default;
  virtual ~State() = default;

  // The terminal state; equal to the whole-image start state (symbol -1, key 0), which the
  // agents rely on when they look up the End.
  static State end();

  // Position of the scope along `axis` (0 for NONE and XY). Inline: the tables compare keys
  // at every lookup.
  double coordinate() const {
    switch (axis) {
      case Axis::X:
        return scope.position().x();
      case Axis::Y:
        return scope.position().y();
      default:
        return 0.0;
    }
  }
  // coordinate() + 0.5 truncated toward zero.
  int key() const { return static_cast<int>(coordinate() + 0.5); }

  bool operator==(const State& other) const {
    return symbol == other.symbol && key() == other.key();
  }
  bool operator<(const State& other) const {
    if (symbol != other.symbol) return symbol < other.symbol;
    return key() < other.key();
  }

  int symbol = -1;         // id of the leaf's symbol; -1 for the End and the whole image
  Scope2D scope;           // the leaf's scope, possibly relative to a reference ancestor
  Axis axis = Axis::NONE;  // split axis of the symbol's rules
  int depth = 0;           // depth of the leaf in the derivation (0 for the root)
  bool isEnd = true;
  bool subtask = false;  // the symbol marks a subtask
  std::string name;      // symbol name; "the End" for the End
};

// A memory of the last two look-ups in a std::map keyed by State. The steps of an episode look
// one state up several times in a row (its choice, its update, its policy), a learning step
// alternating between its state and the next one, and a search of a map of thousands of states
// costs more than the rest of a step. Entries of a std::map stay in place
// until erased: the owner forgets the memory when it clears or replaces its map, and copies start
// without one. Used by one thread at a time, as its owner is.
template <typename Value>
class StateLookup {
 public:
  StateLookup() = default;
  StateLookup(const StateLookup& /*other*/) {}
  StateLookup& operator=(const StateLookup& other) {
    if (this != &other) forget();  // the owner's map is being replaced
    return *this;
  }

  // The value of `state` in `map` (whose entries are Values), null when it has none.
  template <typename Map>
  Value* find(Map& map, const State& state) const {
    const int key = state.key();
    if (recent_[0].is(state.symbol, key)) return recent_[0].value;
    if (recent_[1].is(state.symbol, key)) return recent_[1].value;
    const auto it = map.find(state);
    if (it == map.end()) return nullptr;
    recent_[1] = recent_[0];
    // Written through only by the owner's non-const operations, on its own (non-const) map.
    recent_[0] = {const_cast<Value*>(&it->second), state.symbol, key};
    return recent_[0].value;
  }
  void forget() const { recent_[0].value = recent_[1].value = nullptr; }

 private:
  struct Found {
    Value* value = nullptr;
    int symbol = 0;
    int key = 0;
    bool is(int s, int k) const { return value != nullptr && symbol == s && key == k; }
  };
  mutable std::array<Found, 2> recent_;
};

// The tables of an agent keep their states in stripes: learners that share an agent
// (Agent::shareTables) lock the stripe of the state they read or write, and states of other
// stripes are theirs to use meanwhile. Many more stripes than learners, so that they seldom wait.
inline constexpr std::size_t kStateStripes = 64;
// The stripe of a state, from its identity (symbol and key): the states of neighbouring
// positions of one symbol fall in different stripes.
inline std::size_t stripeOf(const State& state) {
  const auto mixed = (static_cast<std::uint32_t>(state.symbol) * 0x9E3779B1u) ^
                     static_cast<std::uint32_t>(state.key());
  return static_cast<std::size_t>((mixed * 0x85EBCA6Bu) >> 26) % kStateStripes;
}

// A map from states to Values, a std::map and its memo of the last look-up per stripe, so that
// the stripes of one map may be used by several threads at once, each holding its stripe's lock.
// Used by one thread at a time otherwise, as its owner is.
template <typename Value>
class StripedStateMap {
 public:
  // The value of `state`, null when it has none.
  Value* find(const State& state) const {
    Stripe& stripe = stripes_[stripeOf(state)];
    return stripe.last.find(stripe.map, state);
  }
  bool contains(const State& state) const { return find(state) != nullptr; }
  // The value of `state`, inserted (value-initialised) when it has none.
  Value& operator[](const State& state) { return stripes_[stripeOf(state)].map[state]; }
  // Inserts `value` unless `state` has one.
  void emplace(const State& state, Value value) {
    stripes_[stripeOf(state)].map.emplace(state, std::move(value));
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const Stripe& stripe : stripes_) n += stripe.map.size();
    return n;
  }
  // Every entry in state order, as one map.
  std::map<State, Value> merged() const {
    std::map<State, Value> all;
    for (const Stripe& stripe : stripes_) all.insert(stripe.map.begin(), stripe.map.end());
    return all;
  }
  void clear() {
    for (Stripe& stripe : stripes_) {
      stripe.last.forget();
      stripe.map.clear();
    }
  }

 private:
  // A cache line each: the memo is written at every look-up, and threads on other stripes must
  // not pay for it.
  struct alignas(64) Stripe {
    std::map<State, Value> map;
    StateLookup<Value> last;  // into map
  };
  mutable std::array<Stripe, kStateStripes> stripes_;
};

// Where the cuts of a rule lie in the shape it rewrites, for the edge prior: `value` after the
// shape's start (a split sizing its first part), `value` before its end (a split sizing its
// second part), every `value` or so (a repeat's tiles), or nowhere (relabelling, choices).
enum class CutKind : unsigned char { kFromStart, kFromEnd, kTiles, kNone };

// One rule of the expanded grammar, offered as a choice for its left-hand symbol.
// Identity and ordering are by `rule`.
struct Action {
  double value = 0.0;  // parameter value of the rule's right-hand side (split size, tile size...)
  int symbol = -1;     // left-hand symbol id
  int rule = -1;       // position in the expanded rule list
  Axis axis = Axis::NONE;  // axis of the right-hand side
  bool subtask = false;    // the right-hand side produces a subtask symbol
  CutKind cut = CutKind::kFromStart;

  bool operator==(const Action& other) const { return rule == other.rule; }
  bool operator<(const Action& other) const { return rule < other.rule; }
};

}  // namespace lintra
