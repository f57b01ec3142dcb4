#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "grammar/color.h"
#include "grammar/stem_shape2d.h"

namespace lintra {

// A grammar symbol. Id -1 is the axiom and the whole-image shape; the grammar reader numbers the
// other symbols from 0 in order of first appearance.
class BasicShape2D : public IStemShape2D {
 public:
  BasicShape2D() = default;
  BasicShape2D(std::int32_t id, bool subtask, std::string name, const Color& color = Color())
      : id(id), name(std::move(name)), color(color), subtask(subtask) {}
  BasicShape2D(const BasicShape2D&) = default;
  BasicShape2D& operator=(const BasicShape2D&) = default;

  std::unique_ptr<IStemShape2D> clone() const override;
  // Relabelling: appends a copy of itself with the replaced shape's scope, tags and axis; a
  // symbol without a colour of its own gives the copy that shape's colour.
  void apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const override;
  bool containsSubtask() const override { return subtask; }
  void collectShapes(BasicShapeSet& shapes) const override { shapes.insert(*this); }
  void collectIds(std::set<int>& ids) const override { ids.insert(id); }

  // `name`, with a trailing "*" for a subtask symbol.
  std::string label() const { return subtask ? name + "*" : name; }

  std::int32_t id = -1;
  std::string name;
  Color color;
  bool subtask = false;
};

}  // namespace lintra
