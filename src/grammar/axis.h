#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace lintra {

// Axis along which a rule splits or tiles a shape. Stored as a 32-bit integer: values read from
// scripts or files may be outside the enumerators and then behave (and print) as XY.
enum class Axis : std::int32_t { NONE = 0, X = 1, Y = 2, XY = 3 };

// "NONE", "X", "Y", else "XY".
std::string axisName(Axis axis);
std::ostream& operator<<(std::ostream& os, Axis axis);

// Axis of a shape produced by a split along `b` from a shape whose axis is `a`: the union of the
// axes (NONE is neutral, X with Y gives XY).
Axis combine(Axis a, Axis b);

}  // namespace lintra
