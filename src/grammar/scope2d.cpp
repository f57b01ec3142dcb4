#include "grammar/scope2d.h"

#include <ostream>

namespace lintra {

std::array<Vector2D, 4> Scope2D::corners() const {
  return {position_,
          position_ + Vector2D(0, height()),
          position_ + dimension_,
          position_ + Vector2D(width(), 0)};
}

std::ostream& operator<<(std::ostream& os, const Scope2D& scope) {
  return os << scope.position() << ' ' << scope.dimension();
}

}  // namespace lintra
