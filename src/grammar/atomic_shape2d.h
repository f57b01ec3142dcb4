#pragma once

#include <cstdint>

#include "grammar/axis.h"
#include "grammar/basic_shape2d.h"
#include "grammar/scope2d.h"

namespace lintra {

// One shape of a derivation: a symbol occupying a box of the image.
class AtomicShape2D {
 public:
  // Only the sentinels of a tree use the default value.
  AtomicShape2D() = default;
  AtomicShape2D(const BasicShape2D& bs,
                const Scope2D& scope,
                std::int32_t tag = -1,
                std::int32_t refTag = -1,
                Axis axis = Axis::NONE)
      : bs(bs), scope(scope), tag(tag), refTag(refTag), axis(axis) {}

  BasicShape2D bs;
  Scope2D scope;
  // Set by the tag operator; -1 when never set.
  std::int32_t tag = -1;
  // Id of the reference symbol among the ancestors whose scope positions this shape for the
  // learner; -1 when none.
  std::int32_t refTag = -1;
  // Union of the axes of the splits that produced the shape; NONE for the whole image.
  Axis axis = Axis::NONE;
};

}  // namespace lintra
