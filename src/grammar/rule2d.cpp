#include "grammar/rule2d.h"

#include <cmath>
#include <deque>
#include <limits>
#include <sstream>

namespace lintra {

Rule2D::Rule2D(std::int32_t lhs, const IStemShape2D& rhs, std::string name)
    : lhs_(lhs), rhs_(rhs.clone()), name_(std::move(name)) {}

Rule2D::Rule2D(std::int32_t lhs, std::unique_ptr<IStemShape2D> rhs, std::string name)
    : lhs_(lhs), rhs_(std::move(rhs)), name_(std::move(name)) {}

Rule2D::Rule2D(const Rule2D& other)
    : lhs_(other.lhs_),
      rhs_(other.rhs_->clone()),
      name_(other.name_),
      instance_(other.instance_ ? std::make_unique<Rule2D>(*other.instance_) : nullptr) {}

Rule2D& Rule2D::operator=(const Rule2D& other) {
  if (this != &other) *this = Rule2D(other);
  return *this;
}

Rule2D::~Rule2D() = default;

void Rule2D::instantiate() {
  instance_.reset();
  instance_ = std::make_unique<Rule2D>(lhs_, rhs_->freeze(), name_);
}

void Rule2D::apply(TreeNode<AtomicShape2D>& node) {
  instantiate();
  std::vector<AtomicShape2D> out;
  instance_->rhs_->apply(node.data(), out);
  // Subtasks are derived before their siblings.
  std::deque<AtomicShape2D> ordered;
  for (AtomicShape2D& shape : out) {
    if (shape.bs.subtask) {
      ordered.push_front(std::move(shape));
    } else {
      ordered.push_back(std::move(shape));
    }
  }
  node.appendChildren(std::vector<AtomicShape2D>(std::make_move_iterator(ordered.begin()),
                                                 std::make_move_iterator(ordered.end())));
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
