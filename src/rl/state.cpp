#include "rl/state.h"

namespace lintra {

State State::end() {
  State s;
  s.name = "the End";
  return s;
}

double State::coordinate() const {
  switch (axis) {
    case Axis::X:
      return scope.position().x();
    case Axis::Y:
      return scope.position().y();
    default:
      return 0.0;
  }
}

int State::key() const { return static_cast<int>(coordinate() + 0.5); }

}  // namespace lintra
