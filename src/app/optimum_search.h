#pragma once

// The search behind computeOptimum (app/optimum.h): rules compiled to plain data, a compact
// memo of (symbol, shape) states, admissible bounds and the restrictions of the coarse-to-fine
// passes. Internal to the app layer; the tests reach it to compare the compiled rules with the
// grammar's own application.

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/optimum.h"
#include "grammar/grammar2d.h"
#include "grammar/scope2d.h"
#include "numeric/flat_table.h"
#include "reward/reward.h"

namespace lintra {

class IReward;

namespace optimum {

// What the value of a shape can depend on: its symbol, its scope and, for expressions reading
// lhs, its tags (python sees no colour and no axis).
struct Piece {
  std::int32_t symbol = -1;
  std::int32_t tag = -1;
  std::int32_t ref_tag = -1;
  Scope2D scope;
};

// Items appended many at a time: storage kept at its full length with the count apart, so an
// append is a compare and a store wherever it is made (std::vector::push_back is not inlined
// at every call site of the search's loops). For trivially copyable items.
template <typename T>
class AppendList {
 public:
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void push(const T& item) { append() = item; }
  // A new last item, whose fields the caller sets.
  T& append() {
    if (size_ == capacity_) grow();
    return items_[size_++];
  }
  // Keeps the first `size` items (at most size()).
  void truncate(std::size_t size) { size_ = size; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }

 private:
  [[gnu::noinline]] void grow() {
    items_.resize(std::max<std::size_t>(64, 2 * items_.size()));
    capacity_ = items_.size();
  }

  std::vector<T> items_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // items_.size(), without its division by sizeof(T)
};

using PieceList = AppendList<Piece>;

// The expanded rules of a grammar, each as plain data when its right-hand side reads no script
// (every parameter a literal), else applied through the grammar's own Rule2D.
class Programs {
 public:
  // `root` is the whole-image shape (its symbol is what a script reads at the axiom).
  Programs(const Grammar2D& grammar, const AtomicShape2D& root);

  std::size_t ruleCount() const { return work_.ruleCount(); }
  const Grammar2D& grammar() const { return work_; }
  std::int32_t lhs(int rule) const { return work_.rule(static_cast<std::size_t>(rule)).lhs(); }
  bool compiled(int rule) const { return roots_[static_cast<std::size_t>(rule)] >= 0; }
  bool allCompiled() const { return all_compiled_; }
  // The axes rule `rule` cuts along: 1 for x, 2 for y, 3 for both or for an operator along
  // NONE or XY (whose writes act on y) or a scripted rule; 0 for relabellings.
  int cutAxes(int rule) const;
  // Whether some expression reads lhs: tags are then part of a state.
  bool readsLeaf() const { return bind_; }
  // Symbols the rules name, by id; the axiom's is the root's.
  const std::map<std::int32_t, BasicShape2D>& symbols() const { return symbols_; }
  // Greatest common divisor of the literal split and tile sizes when all are positive integers
  // below 2^31, else 1: the grid every cut of a literal grammar lies on.
  int grid() const { return grid_; }

  // Whether the shapes rule `rule` makes of a shape on the integer grid are on it too: a
  // compiled rule with no tiles whose split sizes are whole.
  bool keepsGrid(int rule) const { return keeps_grid_[static_cast<std::size_t>(rule)] != 0; }

  // Appends the shapes rule `rule` makes of `shape`, in production order. `irregular` is set
  // when a compiled split cut outside the shape (a negative size): its parts then overlap or
  // leave it.
  void apply(int rule, const Piece& shape, PieceList& out, bool* irregular);

  // The same along one axis only, for compiled rules: the intervals (position, length) along
  // `axis` of what the rule may make of a shape whose interval is (lo, len); operators along the
  // other axis may give any of their operands (their choice depends on the other length).
  struct Span {
    std::int32_t symbol;
    double lo, len;
  };
  void applyAlong(int rule, Axis axis, double lo, double len, std::vector<Span>& out) const;

 private:
  struct Op {
    enum class Kind : std::uint8_t { kSymbol, kSplit, kRepeat, kSwitch, kTag };
    Kind kind = Kind::kSymbol;
    bool flag = false;  // split: the size is the first part's; tag: sets tag (else refTag);
                        // switch: the condition
    Axis axis = Axis::NONE;
    std::int32_t symbol = -1;  // kSymbol
    std::int32_t value = 0;    // kTag
    double size = 0.0;         // kSplit, kRepeat
    std::int32_t operands[3] = {-1, -1, -1};
  };

  int compile(const IStemShape2D& rhs);
  friend class Search;  // applies rules through applyHere, inlined into its loop
  void applyHere(int rule, const Piece& shape, PieceList& out, bool* irregular);  // apply's body
  void applyScripted(int rule, const Piece& shape, PieceList& out);
  void run(int op, const Piece& shape, PieceList& out, bool* irregular) const;
  void runLoop(int op, Piece shape, PieceList& out, bool* irregular) const;  // run's body
  void runAlong(int op, Axis axis, double lo, double len, std::vector<Span>& out) const;
  int cutAxesOf(int op) const;
  bool keepsGridOf(int op) const;

  Grammar2D work_;  // scripted rules are applied through their own instance slot, hence a copy
  std::vector<Op> ops_;
  std::vector<int> roots_;                // by rule: index into ops_, -1 when not compiled
  std::vector<std::uint8_t> keeps_grid_;  // by rule (bytes: read for every application)
  std::map<std::int32_t, BasicShape2D> symbols_;
  bool all_compiled_ = true;
  bool bind_ = false;
  int grid_ = 1;
};

// The state or time budget ran out (what "auto" falls back on coarse-to-fine after).
class BudgetExceeded : public OptimumError {
 public:
  using OptimumError::OptimumError;
};

// Limits and reporting shared by the passes of one computeOptimum call.
class Budget {
 public:
  Budget(const OptimumOptions& options, std::string too_large);

  // Called often while searching: throws BudgetExceeded past the time limit, OptimumError
  // "stopped" when the progress callback says stop, and reports progress (the first time at
  // once, then about every half second).
  void tick(std::size_t states, std::size_t applications);
  // Throws BudgetExceeded naming the state budget when `states` reach it.
  void checkStates(std::size_t states) const;
  // The time limit in seconds from the start, 0 for none: max_seconds unless set.
  void setSecondsLimit(double seconds) { seconds_limit_ = seconds; }
  // Counts of the passes done, added to what the next reports.
  void closePass(std::size_t states, std::size_t applications);
  double seconds() const;
  const OptimumOptions& options() const { return options_; }
  void setTooLarge(std::string text) { too_large_ = std::move(text); }

 private:
  OptimumOptions options_;
  std::string too_large_;  // what the budget errors end with
  std::chrono::steady_clock::time_point started_;
  double seconds_limit_;
  double next_report_ = 0.0;
  double next_log_ = 5.0;
  std::size_t states_before_ = 0;
  std::size_t applications_before_ = 0;
};

// The states a pass may solve: on a lattice, near the states of an earlier parse, or both.
// The whole image (the start) is always allowed.
class Restriction {
 public:
  // Every coordinate of a state's box a multiple of `lattice` from one edge or the other of
  // `start`.
  void setLattice(double lattice, const Scope2D& start);
  // Every coordinate of a state's box within `distance` of that of a state of the same symbol
  // among `states`.
  void setNear(double distance, const std::vector<Piece>& states);
  bool active() const { return lattice_ > 0.0 || distance_ > 0.0; }
  bool allows(const Piece& piece) const;

 private:
  static std::uint64_t cell(std::int32_t symbol, std::int64_t cx, std::int64_t cy);
  bool onLattice(double v, double lo, double hi) const;

  double lattice_ = 0.0;
  Scope2D start_;
  double distance_ = 0.0;
  std::vector<Piece> near_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;  // into near_
};

// The memoised search of one pass.
class Search {
 public:
  struct Best {
    double value = 0.0;
    std::uint32_t steps = 0;
    // >= 0: the first rule of the best derivation; -1: no derivation ends; <= -2: being
    // solved, on the stack at depth -2 - rule.
    std::int32_t rule = -1;
    bool feasible() const { return rule >= 0; }
  };

  // Bounds are used when `bounded` and they are valid for the grammar and the reward
  // (bounded() tells); the restriction may be null.
  Search(Programs& programs,
         const IReward& reward,
         Budget& budget,
         bool bounded,
         const Restriction* restriction);
  ~Search();

  // The memoised best of a state, solving it with nothing above it when needed. Throws
  // BoundsInvalid when a bounded search meets a shape the bounds do not hold for.
  Best best(const Piece& piece);
  // The states of the best parse of `root` (root included), in derivation order.
  std::vector<Piece> parseStates(const Piece& root);

  // Applies every rule to every state rather than laying states out from their extent: the
  // general path, which the tests compare the layouts with. Before the first best().
  void applyEveryRule() { laid_out_ = false; }
  bool bounded() const { return bounded_; }
  bool hasRules(std::int32_t id) const {
    const Symbol* s = symbol(id);
    return s != nullptr && !s->rules.empty();
  }
  std::size_t states() const { return stored_; }
  std::size_t applications() const { return applications_; }
  std::size_t pruned() const { return pruned_; }
  std::size_t memoryBytes() const;

  // Thrown by a bounded search that meets a shape off the integer grid or outside its parent:
  // the search is then redone without bounds.
  struct BoundsInvalid {};

 private:
  struct Outcome {
    Best best;
    int low = INT_MAX;  // smallest stack depth at which a path was cut; INT_MAX for none
  };
  struct Symbol {
    int label = -1;                    // class of the reward, -1 for none
    int bound = -1;                    // index into bound_labels_, -1 without a bound
    int cuts = 3;                      // the axes its derivations cut along (Programs::cutAxes)
    bool strips = false;               // bounded by strips: a bound, cuts along one axis only
    std::uint64_t strip_key = 0;       // the bits of its strips' keys that are no band's edges
    std::vector<int> rules;            // rules whose lhs it is
    std::vector<Scope2D> bonus_boxes;  // constraint boxes its shapes may match
  };
  struct Pending {  // a state child of a candidate application
    Piece piece;
    std::uint64_t key;  // its memo key
    double value;       // its best return when known, else an upper bound of it
    std::uint32_t steps;
    bool known;
  };
  // In a power of two of bytes: candidates are sorted, copied and counted per state.
  struct Candidate {
    double optimistic;  // immediate plus the values or bounds of the state children
    double immediate;   // rewards of the children minus the MDL cost
    int rule;
    std::uint32_t begin, end;  // into pending_
    bool looked_up;            // whether the known values of its children are in
  };
  class Memo;
  // The applications of a symbol's rules to a whole-pixel box of one extent, relative to the
  // box's corner: the same for every state of that symbol and extent, so made once, at the
  // first, and then only moved to each state's corner.
  // A shape of an application that is rewarded or derived further.
  struct Made {
    std::int32_t symbol;  // index into symbols_
    std::int32_t label;   // its symbol's
    bool derived;         // its symbol has rules: a state
    // Its pixel box from the top-left pixel of the state's: the state's is added to it.
    PixelBox pixels;
    // Its memo key without the position (the position's bits are or-ed in); 0 when it has none.
    std::uint64_t key;
    double width, height;  // of its scope, converted once
  };
  // One rule's application: its shapes, in production order.
  struct Laid {
    std::uint32_t begin, end;  // into made_
  };
  struct Layout {
    std::uint32_t laid;  // index into laid_ of the first rule's
    // The first rule that cuts outside the shape or off the grid (no bounds hold), -1 for none.
    std::int32_t irregular;
  };

  const Symbol* symbol(std::int32_t id) const {
    const auto index = static_cast<std::size_t>(id) + 1;  // -1 wraps to 0
    return index < symbol_count_ ? &symbols_[index] : nullptr;
  }
  void setUpBounds();
  // `box` is the reward's pixel box of `scope`.
  double boundOf(const Symbol& s, const PixelBox& box, const Scope2D& scope);
  // The applications of `s`'s rules to a box of `width` x `height` at the origin (one Laid per
  // rule, in rule order), from laid_; made when first asked for.
  // Null when it is not made yet and the layouts hold as many parts as they may.
  const Layout* layoutOf(std::int32_t symbol, const Symbol& s, int width, int height);
  // The candidates of a whole-pixel state inside the image, from its layout; false when the
  // state has no layout (its extent too large to key).
  bool layOut(const Piece& piece, const Symbol& s);
  // The candidates of any state, from the rules applied to it.
  void applyRules(const Piece& piece, const Symbol& s);
  // A candidate of `rule` whose children's rewards and bounds are summed, its state children
  // the pending ones from `begin` on.
  void addCandidate(int rule, double rewards, double optimistic, std::uint32_t begin);
  // The strip of `key` (made in boundOf from the other arguments), made when first asked for.
  const double* strip(std::uint64_t key, int bound, bool rows, int a, int b);
  // The integral image of class `label` transposed, made when first asked for.
  const cv::Mat& transposedIntegral(int label);
  // `key` is the memo's key of `piece`.
  Outcome child(const Piece& piece, std::uint64_t key, int depth);
  Outcome solve(const Piece& piece, std::uint64_t key, int depth);

  Programs& programs_;
  const IReward& reward_;
  Budget& budget_;
  const Restriction* restriction_;
  double mdl_cost_;
  int max_depth_;
  bool bounded_;
  std::vector<Symbol> symbols_;                 // by id + 1
  std::size_t symbol_count_ = 0;                // its size, read for every child
  std::vector<std::vector<int>> bound_labels_;  // the classes of each bound
  std::vector<cv::Mat> bound_integrals_;        // by bound: max(0, the best score) per pixel
  // Prefix sums, along a band of pixel rows (or columns) between two edges, of max(0, the best
  // class sum over the band's column (row)), by bound, orientation and edges.
  FlatTable<const double*> strips_;                     // into strip_store_
  std::vector<std::unique_ptr<double[]>> strip_store_;  // in place as it grows
  std::size_t strip_values_ = 0;
  std::uint64_t last_strip_key_ = 0;  // the strip asked for last
  const double* last_strip_ = nullptr;
  std::vector<cv::Mat> transposed_;  // by class label: strips along y read their rows
  std::vector<double> strip_best_;   // scratch of strip(): the best class sum at each position
  std::vector<double> strip_sum_;    // and one class's
  std::vector<double> strip_zeros_;  // what the best starts from
  double slack_ = 0.0;               // rounding the bounds allow for
  std::unique_ptr<Memo> memo_;
  // Whether states are laid out from their extent: bounds hold (so every state is a whole-pixel
  // box inside its parent) and tags are no part of a state.
  bool laid_out_ = false;
  bool constrained_ = false;   // some constraint box is set: rewards through IReward::score
  FlatTable<Layout> layouts_;  // by (symbol, extent)
  std::vector<Laid> laid_;
  std::vector<Made> made_;
  PieceList out_;                  // children of the rules of the state at hand
  std::vector<std::size_t> ends_;  // where each rule's children end in out_
  AppendList<Pending> pending_;
  AppendList<Candidate> candidates_;
  std::size_t stored_ = 0;
  std::size_t on_stack_ = 0;
  std::size_t applications_ = 0;
  std::size_t pruned_ = 0;
};

// The largest magnitude in a matrix (of doubles, else of any depth minMaxLoc reads), NaN
// ignored: max(|min|, |max|) of minMaxLoc's extremes, 0 for an empty matrix.
double largestMagnitude(const cv::Mat& m);

// The estimate of estimateOptimumStates, optionally with the lattice of a coarse pass; 0 when
// some rule is scripted.
std::size_t estimateStates(const Programs& programs, const Scope2D& start, double lattice);

}  // namespace optimum
}  // namespace lintra
