#include "app/optimum_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>
#include <set>
#include <sstream>
#include <unordered_set>

#include "grammar/operator2d.h"
#include "grammar/python_wrap2d.h"
#include "grammar/shape2d.h"
#include "numeric/clock.h"
#include "numeric/flat_table.h"
#include "numeric/log.h"
#include "reward/reward.h"

namespace lintra::optimum {

namespace {

bool isLiteral(const Parameter2D& p) { return p.hasValue() && p.value().isLiteral(); }

// Without a library call (floor is one without SSE4.1): every child of every application is
// checked.
bool integral(double v) {
  return std::abs(v) < 0x1p52 && v == static_cast<double>(static_cast<std::int64_t>(v));
}

bool integral(const Scope2D& s) {
  return integral(s.x()) && integral(s.y()) && integral(s.width()) && integral(s.height());
}

std::uint64_t bits(double d) {
  std::uint64_t u = 0;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// The scope of a box of whole pixels inside an image `image_height` rows high: the one
// IReward::pixelBox cuts back to it (grammar y up, rows down).
Scope2D scopeOf(const PixelBox& box, int image_height) {
  return Scope2D(box.x0, image_height - box.y1, box.x1 - box.x0, box.y1 - box.y0);
}

// Coordinates and sides the memo packs into its 64-bit keys are below this.
constexpr double kKeyLimit = 4096.0;

std::string secondsText(double s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// In one pass of two lanes: every class and bound integral is read for the bounds' slack.
double largestMagnitude(const cv::Mat& m) {
  if (m.empty()) return 0.0;
  double largest = 0.0;
  if (m.depth() != CV_64F) {
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(m, &lo, &hi);
    return std::max(std::abs(lo), std::abs(hi));
  }
  const int n = m.cols * m.channels();
  for (int y = 0; y < m.rows; ++y) {
    const double* row = m.ptr<double>(y);
    int x = 0;
#if defined(__SSE2__)
    // maxpd gives its second operand when either is NaN: the running maxima go second.
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    for (; x + 4 <= n; x += 4) {
      a = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(row + x)), a);
      b = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(row + x + 2)), b);
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_max_pd(a, b));
    largest = std::max({largest, lanes[0], lanes[1]});
#endif
    for (; x < n; ++x) largest = std::max(largest, std::abs(row[x]));
  }
  return largest;
}

// ---------------------------------------------------------------------------------------------

Programs::Programs(const Grammar2D& grammar, const AtomicShape2D& root) : work_(grammar) {
  symbols_.emplace(root.bs.id, root.bs);
  std::vector<long long> sizes;
  bool whole = true;
  for (std::size_t i = 0; i < work_.ruleCount(); ++i) {
    const Rule2D& rule = work_.rule(i);
    BasicShapeSet produced;
    rule.collectShapes(produced);
    for (const BasicShape2D& s : produced) symbols_.emplace(s.id, s);
    const int root_op = rule.containsScript() ? -1 : compile(rule.rhs());
    roots_.push_back(root_op);
    if (root_op < 0) {
      all_compiled_ = false;
      bind_ = true;
    }
  }
  for (const Op& op : ops_) {
    if (op.kind != Op::Kind::kSplit && op.kind != Op::Kind::kRepeat) continue;
    if (!(op.size > 0.0)) continue;  // a cut at no size leaves the shape whole
    if (!integral(op.size) || op.size >= double(INT_MAX)) whole = false;
    if (whole) sizes.push_back(static_cast<long long>(op.size));
  }
  if (whole && !sizes.empty()) {
    long long g = 0;
    for (const long long s : sizes) g = std::gcd(g, s);
    grid_ = static_cast<int>(g);
  }
  for (const int root : roots_) keeps_grid_.push_back(root >= 0 && keepsGridOf(root));
}

bool Programs::keepsGridOf(int index) const {
  const Op& op = ops_[static_cast<std::size_t>(index)];
  // A tile is a fraction of its shape's length; a split at a whole size cuts a whole length
  // into whole parts (from either end), and a split that does not cut keeps the shape.
  if (op.kind == Op::Kind::kRepeat) return false;
  if (op.kind == Op::Kind::kSplit && !(integral(op.size) && op.size >= 0.0)) return false;
  for (const int operand : op.operands) {
    if (operand >= 0 && !keepsGridOf(operand)) return false;
  }
  return true;
}

int Programs::compile(const IStemShape2D& rhs) {
  const int index = static_cast<int>(ops_.size());
  ops_.emplace_back();
  Op op;
  std::vector<const IStemShape2D*> operands;
  if (const auto* s = dynamic_cast<const BasicShape2D*>(&rhs)) {
    op.kind = Op::Kind::kSymbol;
    op.symbol = s->id;
  } else if (const auto* split = dynamic_cast<const BSplit2D*>(&rhs)) {
    if (!isLiteral(split->size())) return -1;
    op.kind = Op::Kind::kSplit;
    op.axis = split->axis();
    op.flag = split->first();
    op.size = split->size().getDouble();
  } else if (const auto* repeat = dynamic_cast<const Repeat2D*>(&rhs)) {
    if (!isLiteral(repeat->tileSize())) return -1;
    op.kind = Op::Kind::kRepeat;
    op.axis = repeat->axis();
    op.size = repeat->tileSize().getDouble();
  } else if (const auto* choice = dynamic_cast<const Switch2D*>(&rhs)) {
    if (!isLiteral(choice->condition())) return -1;
    op.kind = Op::Kind::kSwitch;
    op.flag = choice->condition().getBool();
  } else if (const auto* tag = dynamic_cast<const Tag2D*>(&rhs)) {
    if (!isLiteral(tag->value())) return -1;
    op.kind = Op::Kind::kTag;
    op.flag = tag->setsTag();
    try {
      op.value = tag->value().getInt();
    } catch (const std::out_of_range&) {
      return -1;  // applied through the rule, which reports it
    }
  } else {
    return -1;  // a Set, or a kind the search does not know
  }
  if (const auto* compound = dynamic_cast<const Operator2D*>(&rhs)) {
    if (compound->operands().size() > 3) return -1;
    for (std::size_t i = 0; i < compound->operands().size(); ++i) {
      const int operand = compile(*compound->operands()[i]);
      if (operand < 0) return -1;
      op.operands[i] = operand;
    }
  }
  ops_[static_cast<std::size_t>(index)] = op;
  return index;
}

// As the operators of operator2d.cpp apply, on the same Scope2D arithmetic, so that the scopes
// and hence the rewards are the same to the last bit. The last operand of each operator goes on
// in the loop rather than in a call, and a symbol operand is pushed where it is met: most
// applications then take no call at all (the loop is inlined into apply).
[[gnu::always_inline]] inline void Programs::runLoop(int index,
                                                     Piece shape,
                                                     PieceList& out,
                                                     bool* irregular) const {
  const auto push = [this, &out](int operand, Piece& piece) {
    const Op& o = ops_[static_cast<std::size_t>(operand)];
    if (o.kind != Op::Kind::kSymbol) return false;
    piece.symbol = o.symbol;
    out.push(piece);
    return true;
  };
  while (true) {
    const Op& op = ops_[static_cast<std::size_t>(index)];
    switch (op.kind) {
      case Op::Kind::kSymbol:
        push(index, shape);
        return;
      case Op::Kind::kSplit: {
        const double length = shape.scope.dimensionAlong(op.axis);
        const double x = op.size;
        if (!BSplit2D::cuts(x, length)) {
          index = op.operands[2];
          continue;
        }
        const double s1 = op.flag ? x : length - x;
        if (s1 < 0.0 || s1 > length) *irregular = true;
        Piece a = shape;
        a.scope.setDimensionAlong(op.axis, s1);
        if (!push(op.operands[0], a)) run(op.operands[0], a, out, irregular);
        shape.scope.setDimensionAlong(op.axis, length - s1);
        shape.scope.translateAlong(op.axis, s1);
        index = op.operands[1];
        continue;
      }
      case Op::Kind::kRepeat: {
        const double length = shape.scope.dimensionAlong(op.axis);
        const double t = op.size;
        if (!(t < length)) {
          index = op.operands[0];
          continue;
        }
        // No tiles, as Repeat2D gives (it warns; a search applying rules millions of times not).
        const int k = Repeat2D::tileCount(length, t);
        if (k == 0) return;
        const double w = length / k;
        for (int i = 0; i < k; ++i) {
          Piece tile = shape;
          tile.scope.setDimensionAlong(op.axis, w);
          tile.scope.translateAlong(op.axis, w * i);
          if (!push(op.operands[0], tile)) run(op.operands[0], tile, out, irregular);
        }
        return;
      }
      case Op::Kind::kSwitch:
        index = op.operands[op.flag ? 0 : 1];
        continue;
      case Op::Kind::kTag:
        (op.flag ? shape.tag : shape.ref_tag) = op.value;
        index = op.operands[0];
        continue;
    }
    return;
  }
}

void Programs::run(int index, const Piece& shape, PieceList& out, bool* irregular) const {
  runLoop(index, shape, out, irregular);
}

[[gnu::always_inline]] inline void Programs::applyHere(int rule,
                                                       const Piece& shape,
                                                       PieceList& out,
                                                       bool* irregular) {
  const int root = roots_[static_cast<std::size_t>(rule)];
  if (root >= 0) {
    runLoop(root, shape, out, irregular);
    return;
  }
  applyScripted(rule, shape, out);
}

void Programs::applyScripted(int rule, const Piece& shape, PieceList& out) {
  ShapeNode node(AtomicShape2D(symbols_.at(shape.symbol), shape.scope, shape.tag, shape.ref_tag));
  if (bind_) bindLeaf(node);
  work_.rule(static_cast<std::size_t>(rule)).apply(node);
  for (const ShapeNode* c = node.firstChild(); c != nullptr; c = c->nextSibling()) {
    const AtomicShape2D& d = c->data();
    out.push({d.bs.id, d.tag, d.refTag, d.scope});
  }
}

void Programs::apply(int rule, const Piece& shape, PieceList& out, bool* irregular) {
  applyHere(rule, shape, out, irregular);
}

int Programs::cutAxes(int rule) const {
  const int root = roots_[static_cast<std::size_t>(rule)];
  return root < 0 ? 3 : cutAxesOf(root);
}

int Programs::cutAxesOf(int index) const {
  const Op& op = ops_[static_cast<std::size_t>(index)];
  int axes = 0;
  if (op.kind == Op::Kind::kSplit || op.kind == Op::Kind::kRepeat) {
    axes = op.axis == Axis::X ? 1 : op.axis == Axis::Y ? 2 : 3;
  }
  for (const int operand : op.operands) {
    if (operand >= 0) axes |= cutAxesOf(operand);
  }
  return axes;
}

void Programs::applyAlong(
    int rule, Axis axis, double lo, double len, std::vector<Span>& out) const {
  const int root = roots_[static_cast<std::size_t>(rule)];
  if (root >= 0) runAlong(root, axis, lo, len, out);
}

void Programs::runAlong(int index, Axis axis, double lo, double len, std::vector<Span>& out) const {
  const Op& op = ops_[static_cast<std::size_t>(index)];
  const bool along = op.axis == axis;
  // Reads along NONE and XY see a length of 0; their writes act on y (Scope2D).
  const bool writes = along || (axis == Axis::Y && op.axis != Axis::X);
  const double length = along ? len : 0.0;
  switch (op.kind) {
    case Op::Kind::kSymbol:
      out.push_back({op.symbol, lo, len});
      return;
    case Op::Kind::kSplit: {
      if (op.axis == Axis::X || op.axis == Axis::Y) {
        if (!along) {  // which operands apply depends on the other length
          for (const int operand : op.operands) runAlong(operand, axis, lo, len, out);
          return;
        }
      }
      const double x = op.size;
      if (!BSplit2D::cuts(x, length)) {
        runAlong(op.operands[2], axis, lo, len, out);
        return;
      }
      const double s1 = op.flag ? x : length - x;
      if (writes) {
        runAlong(op.operands[0], axis, lo, s1, out);
        runAlong(op.operands[1], axis, lo + s1, length - s1, out);
      } else {
        runAlong(op.operands[0], axis, lo, len, out);
        runAlong(op.operands[1], axis, lo, len, out);
      }
      return;
    }
    case Op::Kind::kRepeat: {
      if ((op.axis == Axis::X || op.axis == Axis::Y) && !along) {
        runAlong(op.operands[0], axis, lo, len, out);
        return;
      }
      const double t = op.size;
      if (!(t < length)) {
        runAlong(op.operands[0], axis, lo, len, out);
        return;
      }
      const int k = Repeat2D::tileCount(length, t);
      if (k == 0) return;
      const double w = length / k;
      for (int i = 0; i < k; ++i) runAlong(op.operands[0], axis, lo + w * i, w, out);
      return;
    }
    case Op::Kind::kSwitch:
      runAlong(op.operands[op.flag ? 0 : 1], axis, lo, len, out);
      return;
    case Op::Kind::kTag:
      runAlong(op.operands[0], axis, lo, len, out);
      return;
  }
}

// ---------------------------------------------------------------------------------------------

Budget::Budget(const OptimumOptions& options, std::string too_large)
    : options_(options),
      too_large_(std::move(too_large)),
      started_(std::chrono::steady_clock::now()),
      seconds_limit_(options.max_seconds) {}

double Budget::seconds() const { return secondsSince(started_); }

void Budget::tick(std::size_t states, std::size_t applications) {
  const double t = seconds();
  if (seconds_limit_ > 0.0 && t > seconds_limit_) {
    throw BudgetExceeded("longer than " + secondsText(seconds_limit_) +
                         " s (the time budget): " + too_large_);
  }
  if (t < next_report_) return;
  next_report_ = t + 0.5;
  const OptimumProgress progress{states_before_ + states, applications_before_ + applications, t};
  if (options_.progress) {
    if (!options_.progress(progress)) throw OptimumError("stopped");
  } else if (t >= next_log_) {
    next_log_ = t + 5.0;
    Log(LogLevel::kInfo) << "Best parse: " << progress.states << " states, "
                         << progress.applications << " rule applications, " << t << " s";
  }
}

void Budget::checkStates(std::size_t states) const {
  if (states >= options_.max_states) {
    throw BudgetExceeded("more than " + std::to_string(options_.max_states) +
                         " states (the state budget): " + too_large_);
  }
}

void Budget::closePass(std::size_t states, std::size_t applications) {
  states_before_ += states;
  applications_before_ += applications;
}

// ---------------------------------------------------------------------------------------------

void Restriction::setLattice(double lattice, const Scope2D& start) {
  lattice_ = lattice;
  start_ = start;
}

void Restriction::setNear(double distance, const std::vector<Piece>& states) {
  distance_ = distance;
  near_ = states;
  cells_.clear();
  for (std::uint32_t i = 0; i < near_.size(); ++i) {
    const Scope2D& s = near_[i].scope;
    const auto cx = static_cast<std::int64_t>(std::floor(s.x() / distance));
    const auto cy = static_cast<std::int64_t>(std::floor(s.y() / distance));
    // A state within the distance lies in this cell or a neighbour: one look-up per query.
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        cells_[cell(near_[i].symbol, cx + dx, cy + dy)].push_back(i);
      }
    }
  }
}

std::uint64_t Restriction::cell(std::int32_t symbol, std::int64_t cx, std::int64_t cy) {
  return mixBits((std::uint64_t(std::uint32_t(symbol)) << 48) ^
                 (std::uint64_t(cx & 0xFFFFFF) << 24) ^ std::uint64_t(cy & 0xFFFFFF));
}

bool Restriction::onLattice(double v, double lo, double hi) const {
  const auto multiple = [this](double d) {
    return std::abs(d - lattice_ * std::round(d / lattice_)) <= 1e-9;
  };
  return multiple(v - lo) || multiple(hi - v);
}

bool Restriction::allows(const Piece& piece) const {
  const Scope2D& s = piece.scope;
  if (lattice_ > 0.0) {
    const double x1 = start_.x() + start_.width();
    const double y1 = start_.y() + start_.height();
    if (!onLattice(s.x(), start_.x(), x1) || !onLattice(s.x() + s.width(), start_.x(), x1) ||
        !onLattice(s.y(), start_.y(), y1) || !onLattice(s.y() + s.height(), start_.y(), y1)) {
      return false;
    }
  }
  if (distance_ > 0.0) {
    const auto cx = static_cast<std::int64_t>(std::floor(s.x() / distance_));
    const auto cy = static_cast<std::int64_t>(std::floor(s.y() / distance_));
    const auto it = cells_.find(cell(piece.symbol, cx, cy));
    if (it == cells_.end()) return false;
    const auto close = [this](double a, double b) { return std::abs(a - b) <= distance_; };
    for (const std::uint32_t i : it->second) {
      const Piece& n = near_[i];
      if (n.symbol == piece.symbol && close(s.x(), n.scope.x()) && close(s.y(), n.scope.y()) &&
          close(s.x() + s.width(), n.scope.x() + n.scope.width()) &&
          close(s.y() + s.height(), n.scope.y() + n.scope.height())) {
        return true;
      }
    }
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

// (symbol, box) -> best. Boxes of whole pixels below 4096 pack with the symbol into 64 bits, in
// an open-addressing table of 24-byte slots; anything else (fractional scopes, tags that a
// script reads) goes to a map of full keys.
class Search::Memo {
 public:
  explicit Memo(bool with_tags) : with_tags_(with_tags), slots_(1 << 12) {}

  // The packed key of `p`, 0 when it goes to the map: computed once per state and passed to
  // the calls below, which take it with the piece.
  std::uint64_t key(const Piece& p) const { return pack(p); }

  Best* find(const Piece& p, std::uint64_t key) {
    return key == 0 ? findWide(p) : slots_.find(key);
  }

  // Asks for the slot of `p` ahead of its look-up: a memo of millions of states misses the
  // caches at nearly every look-up, and the children of all the rules of a state are looked up
  // together.
  void prefetch(std::uint64_t key) const {
    if (key != 0) slots_.prefetch(key);
  }

  void put(const Piece& p, std::uint64_t key, const Best& best) {
    if (key == 0) {
      wide_[wideKey(p)] = best;
    } else {
      slots_.put(key, best);
    }
  }

  void erase(const Piece& p, std::uint64_t key) {
    if (key == 0) {
      wide_.erase(wideKey(p));
    } else {
      slots_.erase(key);
    }
  }

  std::size_t bytes() const {
    // A map node holds the key, the value, the link and the cached hash, plus a bucket.
    const std::size_t node = sizeof(WideKey) + sizeof(Best) + 2 * sizeof(void*) + sizeof(void*);
    return slots_.bytes() + wide_.size() * node;
  }

 private:
  struct WideKey {
    std::int32_t symbol, tag, ref_tag;
    double x, y, w, h;
    bool operator==(const WideKey&) const = default;
  };
  struct WideHash {
    std::size_t operator()(const WideKey& k) const {
      std::uint64_t h =
          mixBits(std::uint64_t(std::uint32_t(k.symbol)) << 32 | std::uint32_t(k.tag));
      h = mixBits(h ^ std::uint32_t(k.ref_tag));
      h = mixBits(h ^ bits(k.x));
      h = mixBits(h ^ bits(k.y));
      h = mixBits(h ^ bits(k.w));
      return static_cast<std::size_t>(mixBits(h ^ bits(k.h)));
    }
  };

  std::uint64_t pack(const Piece& p) const {
    if (with_tags_) return 0;
    const Scope2D& s = p.scope;
    const double x = s.x(), y = s.y(), w = s.width(), h = s.height();
    // The ranges of all four in one test (NaN fails it), then whether each is whole: a key is
    // made for every state and every child looked up.
    const auto in = [](double v) { return (v >= 0.0) & (v < kKeyLimit); };
    if (!(in(x)&in(y)&in(w)&in(h))) return 0;
    const auto ix = static_cast<std::int32_t>(x), iy = static_cast<std::int32_t>(y);
    const auto iw = static_cast<std::int32_t>(w), ih = static_cast<std::int32_t>(h);
    if (!((ix == x) & (iy == y) & (iw == w) & (ih == h))) return 0;
    const auto symbol = static_cast<std::int64_t>(p.symbol) + 2;  // never 0: 0 marks empty
    if (symbol <= 0 || symbol >= (1 << 16)) return 0;
    return std::uint64_t(symbol) << 48 | std::uint64_t(ix) << 36 | std::uint64_t(iy) << 24 |
           std::uint64_t(iw) << 12 | std::uint64_t(ih);
  }

  // Out of line: its registers would cost every look-up of a packed key.
  [[gnu::noinline]] Best* findWide(const Piece& p) {
    const auto it = wide_.find(wideKey(p));
    return it == wide_.end() ? nullptr : &it->second;
  }

  WideKey wideKey(const Piece& p) const {
    const Scope2D& s = p.scope;
    return {p.symbol,
            with_tags_ ? p.tag : 0,
            with_tags_ ? p.ref_tag : 0,
            s.x(),
            s.y(),
            s.width(),
            s.height()};
  }

  bool with_tags_;
  FlatTable<Best> slots_;  // packed keys
  std::unordered_map<WideKey, Best, WideHash> wide_;
};

// ---------------------------------------------------------------------------------------------

Search::Search(Programs& programs,
               const IReward& reward,
               Budget& budget,
               bool bounded,
               const Restriction* restriction)
    : programs_(programs),
      reward_(reward),
      budget_(budget),
      restriction_(restriction != nullptr && restriction->active() ? restriction : nullptr),
      mdl_cost_(budget.options().mdl_cost),
      max_depth_(budget.options().max_depth),
      bounded_(bounded),
      memo_(std::make_unique<Memo>(programs.readsLeaf())) {
  std::int32_t top = -1;
  for (const auto& [id, s] : programs_.symbols()) top = std::max(top, id);
  symbols_.resize(static_cast<std::size_t>(top) + 2);
  symbol_count_ = symbols_.size();
  for (const auto& [id, s] : programs_.symbols()) {
    if (id < -1) continue;
    const auto label = reward_.labels().find(s.name);
    symbols_[static_cast<std::size_t>(id + 1)].label =
        label == reward_.labels().end() ? -1 : label->second;
  }
  for (std::size_t i = 0; i < programs_.ruleCount(); ++i) {
    const std::int32_t lhs = programs_.lhs(static_cast<int>(i));
    if (lhs >= -1 && lhs <= top) {
      symbols_[static_cast<std::size_t>(lhs + 1)].rules.push_back(static_cast<int>(i));
    }
  }
  if (bounded_) setUpBounds();
  laid_out_ = bounded_ && !programs_.readsLeaf();
  constrained_ = !reward_.constraints().empty();
}

Search::~Search() = default;

// A state's return is the rewards of shapes inside its box. When those shapes are disjoint
// (whole-pixel boxes, every cut inside its shape, no rewarded shape rewritten further), the
// sum over the box of the best positive score of the classes the symbol can derive bounds it;
// when its derivations cut along x only, every shape spans the box's rows, so the sum over its
// columns of the best class sum of the column bounds it, tighter (likewise along y; with no cut
// at all, the best class sum of the box). A shape matching a constraint box gets twice its area
// instead, and at most one such shape per box fits a derivation when the boxes are wider and
// higher than the matching tolerances.
void Search::setUpBounds() {
  bounded_ = false;
  if (!programs_.allCompiled()) return;
  for (const Symbol& s : symbols_) {
    if (!s.rules.empty() && s.label >= 0) return;  // a class shape split further
  }
  for (const auto& [label, boxes] : reward_.constraints()) {
    for (const Scope2D& box : boxes) {
      if (!(box.width() > 12.3 && box.height() > 12.3)) return;
    }
  }
  // The classes each symbol can derive and the axes its derivations cut along.
  const std::size_t n = symbols_.size();
  std::vector<std::set<std::int32_t>> produced(n);
  std::vector<int> cuts(n, 0);
  for (std::size_t i = 0; i < programs_.ruleCount(); ++i) {
    const Rule2D& rule = programs_.grammar().rule(i);
    std::set<int> ids;
    rule.collectIds(ids);
    const std::size_t from = static_cast<std::size_t>(rule.lhs() + 1);
    if (from >= n) continue;
    produced[from].insert(ids.begin(), ids.end());
    cuts[from] |= programs_.cutAxes(static_cast<int>(i));
  }
  std::map<std::vector<int>, int> bound_of_classes;
  for (std::size_t from = 0; from < n; ++from) {
    if (symbols_[from].rules.empty()) continue;
    std::set<int> classes;
    int axes = cuts[from];
    std::vector<std::size_t> todo{from};
    std::vector<bool> seen(n, false);
    seen[from] = true;
    while (!todo.empty()) {
      const std::size_t at = todo.back();
      todo.pop_back();
      for (const std::int32_t id : produced[at]) {
        const std::size_t to = static_cast<std::size_t>(id + 1);
        if (to >= n || seen[to]) continue;
        seen[to] = true;
        if (symbols_[to].label >= 0) classes.insert(symbols_[to].label);
        axes |= cuts[to];
        todo.push_back(to);
      }
    }
    const std::vector<int> labels(classes.begin(), classes.end());
    auto [it, added] = bound_of_classes.emplace(labels, int(bound_labels_.size()));
    if (added) {
      bound_labels_.push_back(labels);
      bound_integrals_.push_back(reward_.positiveMaximumIntegral(labels));
    }
    Symbol& s = symbols_[from];
    s.bound = it->second;
    s.cuts = axes;
    s.strips = axes == 1 || axes == 2;
    // The bits of its strips' keys that the band's edges do not give.
    s.strip_key =
        std::uint64_t{1} << 63 | std::uint64_t(s.bound) << 42 | std::uint64_t(axes == 1) << 41;
    for (const int label : labels) {
      const auto boxes = reward_.constraints().find(label);
      if (boxes == reward_.constraints().end()) continue;
      s.bonus_boxes.insert(s.bonus_boxes.end(), boxes->second.begin(), boxes->second.end());
    }
  }
  // Box sums of integrals are exact to a few units in the last place of the integrals' largest
  // entry; a derivation adds at most one per pixel.
  double largest = 0.0;
  const auto widen = [&largest](const cv::Mat& m) {
    largest = std::max(largest, largestMagnitude(m));  // 0 for an empty one
  };
  for (const auto& [name, label] : reward_.labels()) widen(reward_.integralOf(label));
  for (const cv::Mat& m : bound_integrals_) widen(m);
  const double pixels = double(reward_.width()) * reward_.height() + 1.0;
  slack_ = 16.0 * std::numeric_limits<double>::epsilon() * largest * pixels + 1e-9;
  bounded_ = true;
}

const double* Search::strip(std::uint64_t key, int bound, bool rows, int a, int b) {
  if (const double* const* known = strips_.find(key)) {
    last_strip_key_ = key;
    last_strip_ = *known;
    return last_strip_;
  }
  // Along x for a band of rows [a, b), along y for a band of columns [a, b): a band of columns
  // is a band of rows of the transposed integrals. Whole rows at a time, in OpenCV's vector
  // kernels, with the arithmetic of boxSum in its order, so the sums are its bits.
  const int length = rows ? reward_.width() : reward_.height();
  const auto n = static_cast<std::size_t>(length);
  strip_best_.resize(n);
  strip_sum_.resize(n);
  strip_zeros_.resize(n, 0.0);  // grows once: the maxima start from it, no fill per strip
  double* best = strip_best_.data();
  double* sum = strip_sum_.data();
  const double* start = strip_zeros_.data();
  const auto row = [](const cv::Mat& m, int y) { return m.ptr<double>(y); };
  for (const int label : bound_labels_[static_cast<std::size_t>(bound)]) {
    const cv::Mat& i = reward_.integralOf(label);
    if (i.rows != reward_.height() + 1 || i.cols != reward_.width() + 1) continue;
    const cv::Mat& m = rows ? i : transposedIntegral(label);
    const double* lo = row(m, a);
    const double* hi = row(m, b);
    if (rows) {  // bottom[k + 1] - top[k + 1] - bottom[k] + top[k]
      cv::hal::sub64f(hi + 1, 0, lo + 1, 0, sum, 0, length, 1, nullptr);
      cv::hal::sub64f(sum, 0, hi, 0, sum, 0, length, 1, nullptr);
    } else {  // right[k + 1] - right[k] - left[k + 1] + left[k]
      cv::hal::sub64f(hi + 1, 0, hi, 0, sum, 0, length, 1, nullptr);
      cv::hal::sub64f(sum, 0, lo + 1, 0, sum, 0, length, 1, nullptr);
    }
    cv::hal::add64f(sum, 0, lo, 0, sum, 0, length, 1, nullptr);
    cv::hal::max64f(start, 0, sum, 0, best, 0, length, 1, nullptr);
    start = best;
  }
  if (start != best) std::copy(start, start + n, best);  // no class: zeros
  auto prefix = std::make_unique_for_overwrite<double[]>(n + 1);
  prefix[0] = 0.0;
  for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + best[k];
  strip_values_ += n + 1;
  last_strip_key_ = key;
  last_strip_ = prefix.get();
  strips_.put(key, last_strip_);
  strip_store_.push_back(std::move(prefix));
  return last_strip_;
}

const cv::Mat& Search::transposedIntegral(int label) {
  const auto index = static_cast<std::size_t>(label);
  if (transposed_.size() <= index) transposed_.resize(index + 1);
  cv::Mat& t = transposed_[index];
  if (t.empty()) cv::transpose(reward_.integralOf(label), t);
  return t;
}

[[gnu::always_inline]] inline double Search::boundOf(const Symbol& s,
                                                     const PixelBox& box,
                                                     const Scope2D& scope) {
  // Prefix sums of bands are kept up to 64 MB; past that, the per-pixel bound.
  constexpr std::size_t kMostStripValues = std::size_t{8} << 20;
  double bound = 0.0;
  // The strips first, in one test: most bounds asked for are theirs.
  if (s.strips && strip_values_ < kMostStripValues && !box.isEmpty()) {
    const bool rows = s.cuts == 1;
    const int a = rows ? box.y0 : box.x0;
    const int b = rows ? box.y1 : box.x1;
    const std::uint64_t key = s.strip_key | std::uint64_t(a) << 20 | std::uint64_t(b);
    // The parts a rule cuts along one axis share the band across it: most asks repeat the last.
    const double* p = key == last_strip_key_ ? last_strip_ : strip(key, s.bound, rows, a, b);
    bound = rows ? p[static_cast<std::size_t>(box.x1)] - p[static_cast<std::size_t>(box.x0)]
                 : p[static_cast<std::size_t>(box.y1)] - p[static_cast<std::size_t>(box.y0)];
  } else if (s.bound < 0) {
    return std::numeric_limits<double>::infinity();
  } else if (box.isEmpty()) {
    bound = 0.0;
  } else if (s.cuts == 0) {
    for (const int label : bound_labels_[static_cast<std::size_t>(s.bound)]) {
      bound = std::max(bound, IReward::boxSum(reward_.integralOf(label), box));
    }
  } else {
    bound = IReward::boxSum(bound_integrals_[static_cast<std::size_t>(s.bound)], box);
  }
  constexpr double kReach = 8.2;  // a matching shape lies within 2 x 4.1 of its box
  for (const Scope2D& b : s.bonus_boxes) {
    if (b.x() - kReach < scope.x() + scope.width() && scope.x() < b.x() + b.width() + kReach &&
        b.y() - kReach < scope.y() + scope.height() && scope.y() < b.y() + b.height() + kReach) {
      bound += 2.0 * (b.width() + 4.1) * (b.height() + 4.1);
    }
  }
  return bound - mdl_cost_;  // a state applies at least one rule
}

Search::Best Search::best(const Piece& piece) {
  if (bounded_ && !integral(piece.scope)) throw BoundsInvalid{};
  return child(piece, memo_->key(piece), 0).best;
}

Search::Outcome Search::child(const Piece& piece, std::uint64_t key, int depth) {
  if (const Best* known = memo_->find(piece, key)) {
    if (known->rule >= -1) return {*known, INT_MAX};
    return {Best{}, -2 - known->rule};  // on the stack: the path is cut there
  }
  return solve(piece, key, depth);
}

void Search::applyRules(const Piece& piece, const Symbol& symbol_of_piece) {
  // Every rule's children first, then their memo slots asked for, then read.
  const std::vector<int>& rules = symbol_of_piece.rules;
  out_.clear();
  ends_.clear();
  for (const int rule : rules) {
    bool irregular = false;
    const std::size_t begin = out_.size();
    programs_.applyHere(rule, piece, out_, &irregular);
    ends_.push_back(out_.size());
    if ((++applications_ & 255) == 0) budget_.tick(stored_, applications_);
    if (bounded_) {
      // States are on the integer grid, and so are the parts of rules that keep it.
      if (!programs_.keepsGrid(rule)) {
        for (std::size_t i = begin; i < out_.size(); ++i) {
          irregular = irregular || !integral(out_[i].scope);
        }
      }
      if (irregular) throw BoundsInvalid{};
    }
  }
  // Without bounds the children are looked up as they are followed, in rule order: their slots
  // are asked for now. With bounds a candidate's children are looked up only when its bound
  // comes first: most never are.
  if (!bounded_) {
    for (const Piece& c : out_) {
      if (hasRules(c.symbol)) memo_->prefetch(memo_->key(c));
    }
  }
  std::size_t at = 0;
  for (std::size_t r = 0; r < rules.size(); ++r) {
    double rewards = 0.0;
    double optimistic = 0.0;
    bool dead = false;
    const auto begin = static_cast<std::uint32_t>(pending_.size());
    for (; at < ends_[r]; ++at) {
      const Piece& c = out_[at];
      const Symbol* s = symbol(c.symbol);
      if (s == nullptr) continue;
      if (s->label >= 0) rewards += reward_.score(s->label, c.scope);
      if (s->rules.empty()) continue;
      if (restriction_ != nullptr && !restriction_->allows(c)) {
        dead = true;
        break;
      }
      const double bound = bounded_ ? boundOf(*s, reward_.pixelBox(c.scope), c.scope) : 0.0;
      pending_.push({c, memo_->key(c), bound, 0, false});
      optimistic += bound;
    }
    at = ends_[r];
    if (dead) {
      pending_.truncate(begin);
      continue;
    }
    addCandidate(rules[r], rewards, optimistic, begin);
  }
}

[[gnu::always_inline]] inline void Search::addCandidate(int rule,
                                                        double rewards,
                                                        double optimistic,
                                                        std::uint32_t begin) {
  const double immediate = rewards - mdl_cost_;
  candidates_.push({immediate + optimistic,
                    immediate,
                    rule,
                    begin,
                    static_cast<std::uint32_t>(pending_.size()),
                    !bounded_});
}

const Search::Layout* Search::layoutOf(std::int32_t id, const Symbol& s, int width, int height) {
  const std::uint64_t key = std::uint64_t(std::uint32_t(id + 2)) << 48 |
                            std::uint64_t(width) << 24 | std::uint64_t(height);
  if (const Layout* known = layouts_.find(key)) return known;
  // 56 MB of parts at most; past that, states of sizes not laid out go the general way.
  constexpr std::size_t kMostParts = std::size_t{1} << 20;
  if (made_.size() >= kMostParts) return nullptr;
  Layout layout{static_cast<std::uint32_t>(laid_.size()), -1};
  const Piece origin{id, -1, -1, Scope2D(0.0, 0.0, width, height)};
  for (std::size_t r = 0; r < s.rules.size(); ++r) {
    const int rule = s.rules[r];
    out_.clear();
    bool irregular = false;
    programs_.applyHere(rule, origin, out_, &irregular);
    if (!programs_.keepsGrid(rule)) {
      for (const Piece& c : out_) irregular = irregular || !integral(c.scope);
    }
    if (irregular && layout.irregular < 0) layout.irregular = static_cast<std::int32_t>(r);
    const auto begin = static_cast<std::uint32_t>(made_.size());
    if (!irregular) {
      for (const Piece& c : out_) {
        const Symbol* made = symbol(c.symbol);
        if (made == nullptr || (made->label < 0 && made->rules.empty())) continue;
        const auto cx = static_cast<int>(c.scope.x()), cy = static_cast<int>(c.scope.y());
        const auto cw = static_cast<int>(c.scope.width()), ch = static_cast<int>(c.scope.height());
        // The memo's key of the part at the origin, without its position bits.
        const std::uint64_t key = memo_->key({c.symbol, -1, -1, Scope2D(0.0, 0.0, cw, ch)});
        made_.push_back({static_cast<std::int32_t>(made - symbols_.data()),
                         made->label,
                         !made->rules.empty(),
                         {cx, height - (cy + ch), cx + cw, height - cy},
                         key,
                         double(cw),
                         double(ch)});
      }
    }
    laid_.push_back({begin, static_cast<std::uint32_t>(made_.size())});
  }
  return &layouts_.put(key, layout);
}

[[gnu::always_inline]] inline bool Search::layOut(const Piece& piece, const Symbol& s) {
  const Scope2D& scope = piece.scope;
  constexpr double kMostSide = double(1 << 24);  // what a layout's key holds
  // Whole pixels by the bounds' checks. Inside the image its boxes need no cut; a state reaching
  // past it (a start larger than the image) goes the general way.
  if (!(scope.x() >= 0.0 && scope.y() >= 0.0 && scope.width() < kMostSide &&
        scope.height() < kMostSide && scope.x() + scope.width() <= reward_.width() &&
        scope.y() + scope.height() <= reward_.height())) {
    return false;
  }
  const auto x = static_cast<int>(scope.x());
  const auto y = static_cast<int>(scope.y());
  const Layout* laid_out =
      layoutOf(piece.symbol, s, static_cast<int>(scope.width()), static_cast<int>(scope.height()));
  if (laid_out == nullptr) return false;
  const Layout layout = *laid_out;
  const Laid* laid = &laid_[layout.laid];
  const std::size_t rules = s.rules.size();
  // The rules up to the first irregular one are applied, as the general way counts them.
  const std::size_t last =
      applications_ + (layout.irregular < 0 ? rules : std::size_t(layout.irregular) + 1);
  for (std::size_t m = (applications_ | 255) + 1; m <= last; m += 256) {
    applications_ = m;
    budget_.tick(stored_, m);
  }
  applications_ = last;
  if (layout.irregular >= 0) throw BoundsInvalid{};
  const int image_height = reward_.height();
  // The state's top-left pixel (as IReward::pixelBox cuts a box inside the image: grammar y up,
  // rows down), and whether the memo keys of its parts are their layout's with the position.
  const int left = x;
  const int top = image_height - (y + static_cast<int>(scope.height()));
  const PixelBox corner{left, top, left, top};
  const bool packs =
      scope.x() + scope.width() < kKeyLimit && scope.y() + scope.height() < kKeyLimit;
  for (std::size_t r = 0; r < rules; ++r) {
    double rewards = 0.0;
    double optimistic = 0.0;
    bool dead = false;
    const auto begin = static_cast<std::uint32_t>(pending_.size());
    for (std::uint32_t i = laid[r].begin; i < laid[r].end; ++i) {
      const Made& m = made_[i];
      const PixelBox box{corner.x0 + m.pixels.x0,
                         corner.y0 + m.pixels.y0,
                         corner.x1 + m.pixels.x1,
                         corner.y1 + m.pixels.y1};
      if (m.label >= 0) {
        rewards += constrained_ ? reward_.score(m.label, scopeOf(box, image_height))
                                : reward_.pixelSum(m.label, box);
      }
      if (!m.derived) continue;
      Pending& p = pending_.append();
      // scopeOf(box, image_height), its sides those of the layout.
      p.piece = {m.symbol - 1, -1, -1, Scope2D(box.x0, image_height - box.y1, m.width, m.height)};
      if (restriction_ != nullptr && !restriction_->allows(p.piece)) {
        dead = true;
        break;
      }
      p.key = !packs       ? memo_->key(p.piece)
              : m.key == 0 ? 0
                           : m.key | std::uint64_t(box.x0) << 36 |
                                 std::uint64_t(image_height - box.y1) << 24;
      p.value = boundOf(symbols_[static_cast<std::size_t>(m.symbol)], box, p.piece.scope);
      p.steps = 0;
      p.known = false;
      optimistic += p.value;
    }
    if (dead) {
      pending_.truncate(begin);
      continue;
    }
    addCandidate(s.rules[r], rewards, optimistic, begin);
  }
  return true;
}

// The best derivation of `piece` that does not revisit a state on the stack. Its value does
// not depend on the stack unless a path was cut at a state above it; only such independent
// values are memoised (a cut below, at the state itself, only drops cycles, which never pay).
// Every rule is applied first; with bounds the applications are then followed best bound
// first, and one whose bound cannot beat the best so far is dropped: its value is below the
// best, so the result is the one without bounds, down to the tie-breaks.
Search::Outcome Search::solve(const Piece& piece, std::uint64_t key, int depth) {
  if (depth >= max_depth_) {
    const auto s = programs_.symbols().find(piece.symbol);
    throw OptimumError("derivations nest deeper than " + std::to_string(max_depth_) +
                       " rule applications (at symbol " +
                       (s == programs_.symbols().end() ? std::string("?") : s->second.name) +
                       "): the grammar's derivations do not seem to end");
  }
  budget_.checkStates(stored_ + on_stack_);
  memo_->put(piece, key, Best{0.0, 0, -2 - depth});
  ++on_stack_;
  const std::size_t candidates_mark = candidates_.size();
  const std::size_t pending_mark = pending_.size();
  const Symbol& s = *symbol(piece.symbol);
  if (!laid_out_ || !layOut(piece, s)) applyRules(piece, s);
  Outcome out;
  // Larger return first; of equal returns, fewer applications, then the first rule. Returns
  // within rounding of each other are equal: a box cut into two pieces of one class sums the
  // same scores in another order, and that must not outweigh the applications it costs.
  const auto beats = [&out](double v, std::uint64_t steps, int rule) {
    const Best& b = out.best;
    const double tie = 1e-9 * std::max(1.0, std::abs(b.value));
    return !b.feasible() || v > b.value + tie ||
           (v >= b.value - tie && (steps < b.steps || (steps == b.steps && rule < b.rule)));
  };
  const auto hopeless = [&](double optimistic) {
    return bounded_ && out.best.feasible() && optimistic < out.best.value - slack_;
  };
  // The candidates by bound, the first rule first among equals (rules are distinct, so the
  // order is total), kept sorted with the largest first and taken from the front. A state has a
  // few dozen, made by the rules of a symbol in runs of one operator at growing sizes, whose
  // bounds mostly come largest first: an insertion sort meets them nearly in order. A candidate
  // whose children are looked up goes back in once, in the slot it was taken from or after.
  const auto above = [](const Candidate& a, const Candidate& b) {
    return a.optimistic > b.optimistic || (a.optimistic == b.optimistic && a.rule < b.rule);
  };
  if (bounded_) {
    // Candidates are made in rule order, so one moving down passes only candidates of earlier
    // rules: the bound alone decides, and one already in place is left where it is.
    const auto begin = candidates_.begin() + static_cast<std::ptrdiff_t>(candidates_mark);
    for (auto i = begin; i != candidates_.end(); ++i) {
      if (i == begin || !(i->optimistic > (i - 1)->optimistic)) continue;
      const Candidate moved = *i;
      auto j = i;
      for (; j != begin && moved.optimistic > (j - 1)->optimistic; --j) *j = *(j - 1);
      *j = moved;
    }
  }
  std::size_t next = candidates_mark;  // the next to take
  while (true) {
    if (next == candidates_.size()) break;
    Candidate cand = candidates_[next++];
    if (bounded_) {
      if (hopeless(cand.optimistic)) {
        pruned_ += 1 + candidates_.size() - next;  // none after it can do better
        break;
      }
      if (!cand.looked_up) {
        // The known values of its children replace their bounds; then it queues again.
        for (std::uint32_t pi = cand.begin; pi < cand.end; ++pi) memo_->prefetch(pending_[pi].key);
        bool dead = false;
        double optimistic = cand.immediate;
        for (std::uint32_t pi = cand.begin; pi < cand.end && !dead; ++pi) {
          Pending& p = pending_[pi];
          const Best* known = memo_->find(p.piece, p.key);
          dead = known != nullptr && known->rule == -1;  // no derivation of it ends
          if (known != nullptr && known->rule >= 0) {
            p.value = known->value;
            p.steps = known->steps;
            p.known = true;
          }
          optimistic += p.value;
        }
        if (dead) continue;
        cand.optimistic = optimistic;
        cand.looked_up = true;
        const auto rest = candidates_.begin() + static_cast<std::ptrdiff_t>(next);
        const auto at = std::upper_bound(rest, candidates_.end(), cand, above);
        std::move(rest, at, rest - 1);  // those above it move up into the slot it left
        *(at - 1) = cand;
        --next;
        continue;
      }
    }
    double value = cand.immediate;
    std::uint64_t steps = 1;
    double optimistic = cand.optimistic;
    bool ends = true;
    for (std::uint32_t pi = cand.begin; pi < cand.end; ++pi) {
      const Pending p = pending_[pi];  // the list grows below
      if (p.known) {
        value += p.value;
        steps += p.steps;
        continue;
      }
      const Outcome sub = child(p.piece, p.key, depth + 1);
      out.low = std::min(out.low, sub.low);
      if (!sub.best.feasible()) {
        ends = false;
        break;
      }
      value += sub.best.value;
      steps += sub.best.steps;
      optimistic += sub.best.value - p.value;
      if (hopeless(optimistic)) {
        ++pruned_;
        ends = false;
        break;
      }
    }
    steps = std::min<std::uint64_t>(steps, std::numeric_limits<std::uint32_t>::max());
    if (ends && beats(value, steps, cand.rule)) {
      out.best = {value, static_cast<std::uint32_t>(steps), cand.rule};
    }
  }
  candidates_.truncate(candidates_mark);
  pending_.truncate(pending_mark);
  --on_stack_;
  if (out.low >= depth) {
    memo_->put(piece, key, out.best);
    ++stored_;
    out.low = INT_MAX;
  } else {
    memo_->erase(piece, key);
  }
  return out;
}

std::vector<Piece> Search::parseStates(const Piece& root) {
  std::vector<Piece> states;
  std::vector<Piece> todo{root};
  PieceList children;
  while (!todo.empty()) {
    const Piece piece = todo.back();
    todo.pop_back();
    const Best b = best(piece);
    if (!b.feasible()) throw OptimumError("internal: a best parse reached an endless state");
    states.push_back(piece);
    children.clear();
    bool irregular = false;
    programs_.apply(b.rule, piece, children, &irregular);
    for (std::size_t i = children.size(); i-- > 0;) {
      if (hasRules(children[i].symbol)) todo.push_back(children[i]);
    }
  }
  return states;
}

std::size_t Search::memoryBytes() const { return memo_->bytes(); }

// ---------------------------------------------------------------------------------------------

std::size_t estimateStates(const Programs& programs, const Scope2D& start, double lattice) {
  if (!programs.allCompiled()) return 0;
  // By symbol id from the smallest (the axiom's), every symbol a rule names being one of
  // programs.symbols(): spans are counted and their rules looked up for every span met.
  const std::int32_t first = programs.symbols().begin()->first;
  const auto slot = [first](std::int32_t id) { return static_cast<std::size_t>(id - first); };
  const std::size_t n = slot(programs.symbols().rbegin()->first) + 1;
  std::vector<std::vector<int>> rules_of(n);
  for (std::size_t i = 0; i < programs.ruleCount(); ++i) {
    const std::int32_t lhs = programs.lhs(static_cast<int>(i));
    if (lhs >= first && slot(lhs) < n) rules_of[slot(lhs)].push_back(static_cast<int>(i));
  }
  const auto derived = [&](std::int32_t id) {
    return id >= first && slot(id) < n && !rules_of[slot(id)].empty();
  };
  std::vector<std::size_t> counts[2] = {std::vector<std::size_t>(n, 0),
                                        std::vector<std::size_t>(n, 0)};
  for (int a = 0; a < 2; ++a) {
    const Axis axis = a == 0 ? Axis::X : Axis::Y;
    const double lo0 = a == 0 ? start.x() : start.y();
    const double len0 = a == 0 ? start.width() : start.height();
    const auto on_lattice = [&](double v) {
      if (lattice <= 0.0) return true;
      const auto multiple = [lattice](double d) {
        return std::abs(d - lattice * std::round(d / lattice)) <= 1e-9;
      };
      return multiple(v - lo0) || multiple(lo0 + len0 - v);
    };
    struct SpanHash {
      std::size_t operator()(const Programs::Span& s) const {
        return static_cast<std::size_t>(
            mixBits(mixBits(std::uint32_t(s.symbol) ^ bits(s.lo)) ^ bits(s.len)));
      }
    };
    struct SpanEqual {
      bool operator()(const Programs::Span& a, const Programs::Span& b) const {
        return a.symbol == b.symbol && a.lo == b.lo && a.len == b.len;
      }
    };
    std::unordered_set<Programs::Span, SpanHash, SpanEqual> seen;
    std::vector<Programs::Span> todo{{first, lo0, len0}};
    seen.insert(todo.front());
    std::vector<Programs::Span> out;
    while (!todo.empty()) {
      const Programs::Span span = todo.back();
      todo.pop_back();
      ++counts[a][slot(span.symbol)];  // a symbol of the rules or the axiom's
      if (!derived(span.symbol)) continue;
      for (const int rule : rules_of[slot(span.symbol)]) {
        out.clear();
        programs.applyAlong(rule, axis, span.lo, span.len, out);
        for (const Programs::Span& c : out) {
          if (!derived(c.symbol)) continue;
          if (!on_lattice(c.lo) || !on_lattice(c.lo + c.len)) continue;
          if (seen.insert(c).second) todo.push_back(c);
        }
      }
    }
  }
  std::size_t total = 0;
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t along_x = counts[0][i], along_y = counts[1][i];
    if (along_x == 0 || along_y == 0) continue;
    const std::size_t product = along_x > most / along_y ? most : along_x * along_y;
    total = product > most - total ? most : total + product;
  }
  return total;
}

}  // namespace lintra::optimum
