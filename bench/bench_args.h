#pragma once

// Argument helpers of the plain (non-Google-Benchmark) bench programs.

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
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

// `text` as an integer from 1 to 10 million; else says so naming `what` and exits with 2.
inline int positive(const std::string& text, const std::string& what) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || v < 1 || v > 10'000'000) {
    std::cerr << what << " must be a positive integer, not '" << text << "'\n";
    std::exit(2);
  }
  return static_cast<int>(v);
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
