#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grammar/atomic_shape2d.h"
#include "grammar/stem_shape2d.h"
#include "grammar/tree_node.h"

namespace lintra {

// Replaces a shape whose symbol id is `lhs` by the shapes its right-hand side produces.
class Rule2D {
 public:
  // The right-hand side is cloned.
  Rule2D(std::int32_t lhs, const IStemShape2D& rhs, std::string name);
  Rule2D(std::int32_t lhs, std::unique_ptr<IStemShape2D> rhs, std::string name);
  // Clones the right-hand side and the instance.
  Rule2D(const Rule2D& other);
  Rule2D& operator=(const Rule2D& other);
  Rule2D(Rule2D&&) noexcept = default;
  Rule2D& operator=(Rule2D&&) noexcept = default;
  ~Rule2D();

  const std::string& name() const { return name_; }
  // Id of the symbol the rule applies to; -1 for the axiom (the whole-image shape).
  std::int32_t lhs() const { return lhs_; }
  const IStemShape2D& rhs() const { return *rhs_; }
  // The frozen copy made by the last application; null before the first.
  const Rule2D* instance() const { return instance_.get(); }

  Axis axis() const { return rhs_->axis(); }
  double parameterValue() const { return rhs_->parameterValue(); }
  bool containsSubtask() const { return rhs_->containsSubtask(); }
  // Whether applying the rule may run Python code (an expression or a scripted condition),
  // which is what reads the bound leaf; set when the rule is built.
  bool containsScript() const { return scripted_; }
  // Whether applying the rule takes the interpreter's lock (it runs code or binds named values,
  // so it does not apply as it stands): threads applying such rules take turns.
  bool takesInterpreterLock() const { return touchesInterpreter_ && !appliesAsIs(); }
  void collectShapes(BasicShapeSet& shapes) const { rhs_->collectShapes(shapes); }
  void collectIds(std::set<int>& ids) const { rhs_->collectIds(ids); }

  // Whether applying makes the interpreter bindings of named values and Set variables, which
  // scripts of any rule may read. On by default; a grammar without scripts turns it off.
  bool bindsValues() const { return binds_values_; }
  void setBindsValues(bool binds) { binds_values_ = binds; }
  // Whether apply() uses the right-hand side as it stands, without a frozen copy: its parameters
  // are literals (Operator2D::isPlain) and it binds no values. Such an application leaves the
  // rule unchanged (no instance is made) and does not touch the interpreter.
  bool appliesAsIs() const { return plain_ && !binds_values_; }

  // Replaces the instance by a frozen copy (variables pick values, expressions run).
  void instantiate();
  // Instantiates, applies the instance to the node's shape and appends the produced shapes as
  // the node's children, subtask shapes first (in reverse production order), then the others.
  // A rule that appliesAsIs() skips the instance and produces into reused scratch storage.
  void apply(TreeNode<AtomicShape2D>& node);
  // apply() for a rule that appliesAsIs(), with the caller's scratch storage: what a const
  // rule list (replays, searches) applies with.
  void applyAsIs(TreeNode<AtomicShape2D>& node, std::vector<AtomicShape2D>& scratch) const;
  // Appends one rule per variant of the right-hand side, named "<value> : <name>" where value
  // is the variant's parameter value rounded half up to an integer.
  void expand(std::vector<Rule2D>& out) const;
  // How many rules expand() appends, counted without building them (saturating).
  std::size_t variantCount() const { return rhs_->variantCount(); }

 private:
  void renewInstance();

  std::int32_t lhs_;
  std::unique_ptr<IStemShape2D> rhs_;
  std::string name_;
  std::unique_ptr<Rule2D> instance_;
  bool scripted_ = true;
  bool touchesInterpreter_ = true;
  bool plain_ = false;
  bool binds_values_ = true;
  std::vector<AtomicShape2D> scratch_;  // produced shapes of apply(); not copied
};

// Applies `rule` to a leaf of a derivation as a derivation step does: binds the leaf for the
// rule's scripts when it has any (Rule2D::containsScript), then applies. The second form, for a
// rule of a list that stays unchanged, applies a rule that appliesAsIs() with `scratch` and any
// other through a copy.
void applyToLeaf(Rule2D& rule, TreeNode<AtomicShape2D>& leaf);
void applyToLeaf(const Rule2D& rule,
                 TreeNode<AtomicShape2D>& leaf,
                 std::vector<AtomicShape2D>& scratch);

}  // namespace lintra
