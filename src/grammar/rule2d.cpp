#include "grammar/rule2d.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "grammar/operator2d.h"
#include "grammar/python_wrap2d.h"
#include "script/interpreter.h"

namespace lintra {
namespace {

// A symbol runs nothing; any other kind of right-hand side than an operator may.
bool runsScript(const IStemShape2D& rhs) {
  if (const auto* op = dynamic_cast<const Operator2D*>(&rhs)) return op->containsScript();
  return dynamic_cast<const BasicShape2D*>(&rhs) == nullptr;
}

bool touchesInterpreter(const IStemShape2D& rhs) {
  if (const auto* op = dynamic_cast<const Operator2D*>(&rhs)) return op->touchesInterpreter();
  return dynamic_cast<const BasicShape2D*>(&rhs) == nullptr;
}

bool isPlain(const IStemShape2D& rhs) {
  if (const auto* op = dynamic_cast<const Operator2D*>(&rhs)) return op->isPlain();
  return dynamic_cast<const BasicShape2D*>(&rhs) != nullptr;
}

// Appends the produced shapes as the node's children: subtasks are derived before their
// siblings, so they come first, in reverse production order. Leaves `out` empty.
void appendProduced(TreeNode<AtomicShape2D>& node, std::vector<AtomicShape2D>& out) {
  bool subtasks = false;
  for (const AtomicShape2D& shape : out) subtasks = subtasks || shape.bs.subtask;
  if (!subtasks) {
    node.appendChildren(std::move(out));
    out.clear();
    return;
  }
  std::vector<AtomicShape2D> ordered;
  ordered.reserve(out.size());
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (it->bs.subtask) ordered.push_back(std::move(*it));
  }
  for (AtomicShape2D& shape : out) {
    if (!shape.bs.subtask) ordered.push_back(std::move(shape));
  }
  node.appendChildren(std::move(ordered));
  out.clear();
}

// Runs fn holding the interpreter when the rule may use it and it is running: one hold for all
// the binds and scripts of a freeze and an application rather than one per bind.
template <typename F>
void holdingInterpreter(bool touches, F&& fn) {
  if (touches && Interpreter::isRunning()) {
    const ScriptLock lock;
    fn();
  } else {
    fn();
  }
}

}  // namespace

Rule2D::Rule2D(std::int32_t lhs, const IStemShape2D& rhs, std::string name)
    : lhs_(lhs),
      rhs_(rhs.clone()),
      name_(std::move(name)),
      scripted_(runsScript(*rhs_)),
      touchesInterpreter_(lintra::touchesInterpreter(*rhs_)),
      plain_(isPlain(*rhs_)) {}

Rule2D::Rule2D(std::int32_t lhs, std::unique_ptr<IStemShape2D> rhs, std::string name)
    : lhs_(lhs),
      rhs_(std::move(rhs)),
      name_(std::move(name)),
      scripted_(runsScript(*rhs_)),
      touchesInterpreter_(lintra::touchesInterpreter(*rhs_)),
      plain_(isPlain(*rhs_)) {}

Rule2D::Rule2D(const Rule2D& other)
    : lhs_(other.lhs_),
      rhs_(other.rhs_->clone()),
      name_(other.name_),
      instance_(other.instance_ ? std::make_unique<Rule2D>(*other.instance_) : nullptr),
      scripted_(other.scripted_),
      touchesInterpreter_(other.touchesInterpreter_),
      plain_(other.plain_),
      binds_values_(other.binds_values_) {}

Rule2D& Rule2D::operator=(const Rule2D& other) {
  if (this != &other) *this = Rule2D(other);
  return *this;
}

Rule2D::~Rule2D() = default;

void Rule2D::instantiate() {
  holdingInterpreter(touchesInterpreter_, [this] { renewInstance(); });
}

void Rule2D::renewInstance() {
  // The previous instance is recycled: only its right-hand side changes (same lhs and name).
  std::unique_ptr<Rule2D> previous = std::move(instance_);
  std::unique_ptr<IStemShape2D> frozen = rhs_->freeze();
  if (previous) {
    // What freezing removes (variables, freezing expressions) cannot add scripts or binds.
    previous->rhs_ = std::move(frozen);
    previous->scripted_ = scripted_;
    previous->touchesInterpreter_ = touchesInterpreter_;
    instance_ = std::move(previous);
  } else {
    instance_ = std::make_unique<Rule2D>(lhs_, std::move(frozen), name_);
  }
}

void Rule2D::apply(TreeNode<AtomicShape2D>& node) {
  if (appliesAsIs()) {
    applyAsIs(node, scratch_);
    return;
  }
  std::vector<AtomicShape2D> out;
  holdingInterpreter(touchesInterpreter_, [&] {
    renewInstance();
    instance_->rhs_->apply(node.data(), out);
  });
  appendProduced(node, out);
}

void Rule2D::applyAsIs(TreeNode<AtomicShape2D>& node, std::vector<AtomicShape2D>& scratch) const {
  if (!appliesAsIs()) {
    throw std::logic_error("Rule2D::applyAsIs: rule " + name_ + " needs a frozen copy");
  }
  scratch.clear();
  rhs_->apply(node.data(), scratch);
  appendProduced(node, scratch);
}

void applyToLeaf(Rule2D& rule, TreeNode<AtomicShape2D>& leaf) {
  // Only scripts read "lhs" and "lhsNode": a rule without any has nothing to bind them for.
  if (rule.containsScript()) bindLeaf(leaf);
  rule.apply(leaf);
}

void applyToLeaf(const Rule2D& rule,
                 TreeNode<AtomicShape2D>& leaf,
                 std::vector<AtomicShape2D>& scratch) {
  if (rule.containsScript()) bindLeaf(leaf);
  if (rule.appliesAsIs()) {
    rule.applyAsIs(leaf, scratch);
  } else {
    Rule2D copy = rule;  // the application replaces the copy's instance
    copy.apply(leaf);
  }
}

namespace {

// Integer part of value + 0.5, in decimal.
std::string roundedLabel(double value) {
  const double rounded = std::trunc(value + 0.5);
  if (rounded == 0.0) return "0";  // no "-0"
  if (std::abs(rounded) < 1e18) return std::to_string(static_cast<long long>(rounded));
  std::ostringstream out;
  out.precision(0);
  out << std::fixed << rounded;
  return out.str();
}

}  // namespace

void Rule2D::expand(std::vector<Rule2D>& out) const {
  std::vector<std::unique_ptr<IStemShape2D>> variants;
  rhs_->expand(variants);
  for (auto& variant : variants) {
    std::string name = roundedLabel(variant->parameterValue()) + " : " + name_;
    out.emplace_back(lhs_, std::move(variant), std::move(name));
  }
}

}  // namespace lintra
