#include "grammar/axis.h"

#include <ostream>

namespace lintra {

std::string axisName(Axis axis) {
  switch (axis) {
    case Axis::NONE:
      return "NONE";
    case Axis::X:
      return "X";
    case Axis::Y:
      return "Y";
    default:
      return "XY";
  }
}

std::ostream& operator<<(std::ostream& os, Axis axis) { return os << axisName(axis); }

Axis combine(Axis a, Axis b) {
  if (a == b) return b;
  if (a == Axis::NONE) return b;
  if ((a == Axis::X || a == Axis::Y) && (b == Axis::X || b == Axis::Y || b == Axis::XY)) {
    return Axis::XY;
  }
  return a;
}

}  // namespace lintra
