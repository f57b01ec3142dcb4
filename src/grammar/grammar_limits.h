#pragma once

#include <cstddef>

namespace lintra {

// Bounds that keep one bad grammar file from exhausting the machine. Process-wide; set before
// loading. A rule or include beyond a bound is reported with its name and skipped, as other
// grammar problems are.
struct GrammarLimits {
  // Expanded rules one rule may give (the product of its variables' value counts); the default
  // grammars give fewer than a hundred, a million would take gigabytes.
  std::size_t maxVariantsPerRule = 100000;
  // Files included within one another below the file read.
  int maxIncludeDepth = 16;
};

inline GrammarLimits& grammarLimits() {
  static GrammarLimits limits;
  return limits;
}

}  // namespace lintra
