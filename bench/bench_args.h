#pragma once

// Argument helpers of the plain (non-Google-Benchmark) bench programs.

#include <sstream>
#include <string>
#include <vector>

namespace lintra::bench {

// "a,b,,c" -> {"a", "b", "c"}: the comma lists of the programs' options, empty items dropped.
inline std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

}  // namespace lintra::bench
