#pragma once

#include <cstdlib>

namespace lintra {

// Uniform value in [0, 1] from the C library generator. Use it instead of rand() / 32767:
// glibc's rand() reaches RAND_MAX = 2^31 - 1, not 32767, so that quotient is mostly above 1.
inline double randomUnit() { return static_cast<double>(std::rand()) / RAND_MAX; }

}  // namespace lintra
