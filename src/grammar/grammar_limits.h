#pragma once

#include <cstddef>

namespace lintra {

// Bounds that keep one bad grammar file from exhausting the machine, and how problems are met.
// Process-wide; set before loading. A rule or include beyond a bound is reported with its name
// as other grammar problems are: the load then fails, or with `lenient` skips it and goes on.
struct GrammarLimits {
  // Expanded rules one rule may give (the product of its variables' value counts); the default
  // grammars give fewer than a hundred, a million would take gigabytes.
  std::size_t maxVariantsPerRule = 100000;
  // Expanded rules of the whole grammar, about 600 bytes each once expanded: 200,000 take some
  // 120 MB and a few seconds.
  std::size_t maxExpandedRules = 200000;
  // Files included within one another below the file read.
  int maxIncludeDepth = 16;
  // Includes read in all, however they nest: files that each include the next several times
  // would otherwise be read an exponential number of times.
  int maxIncludes = 256;
  // Bytes of XML read in all, the file and its includes; the reader needs about 120 bytes of
  // memory per byte, and the default grammars hold under 10 KB.
  std::size_t maxBytes = std::size_t{4} << 20;
  // Elements open within one another (the Grammar element is level 1). Operators nest their
  // operands, and reading, copying and applying them recurse once per level; the default
  // grammars nest fewer than ten.
  int maxElementDepth = 128;
  // Go on after a problem in a readable grammar (an unknown element, a missing include, a
  // refused value), skipping what it concerns, as earlier versions did. Otherwise loading fails
  // once the file has been read, naming the first problem.
  bool lenient = false;
};

inline GrammarLimits& grammarLimits() {
  static GrammarLimits limits;
  return limits;
}

// Puts `limits` in place for its lifetime, then the previous ones back.
class ScopedGrammarLimits {
 public:
  explicit ScopedGrammarLimits(const GrammarLimits& limits) : previous_(grammarLimits()) {
    grammarLimits() = limits;
  }
  ~ScopedGrammarLimits() { grammarLimits() = previous_; }
  ScopedGrammarLimits(const ScopedGrammarLimits&) = delete;
  ScopedGrammarLimits& operator=(const ScopedGrammarLimits&) = delete;

 private:
  GrammarLimits previous_;
};

// The current limits with `lenient` set as given.
inline GrammarLimits withLenient(bool lenient) {
  GrammarLimits limits = grammarLimits();
  limits.lenient = lenient;
  return limits;
}

}  // namespace lintra
