#pragma once

// Argument helpers of the plain (non-Google-Benchmark) bench programs.

#include <algorithm>
#include <iomanip>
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

// The middle of the values (the mean of the two middle ones for an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// `v` with `digits` digits after the point.
inline std::string fixed(double v, int digits) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(digits) << v;
  return out.str();
}

}  // namespace lintra::bench
