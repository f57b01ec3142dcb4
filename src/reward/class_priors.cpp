#include "reward/class_priors.h"

#include <algorithm>

namespace lintra {

const std::vector<std::string>& classPriorsNames() {
  static const std::vector<std::string> kNames = {"equal", "learnt"};
  return kNames;
}

std::optional<ClassPriors> classPriorsFromName(const std::string& name) {
  const auto& names = classPriorsNames();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<ClassPriors>(it - names.begin());
}

std::string toString(ClassPriors priors) {
  return classPriorsNames().at(static_cast<std::size_t>(priors));
}

std::vector<double> priorsFromCounts(const std::vector<double>& counts) {
  double total = 0.0;
  for (double c : counts) total += c + 1.0;
  std::vector<double> priors;
  priors.reserve(counts.size());
  for (double c : counts) priors.push_back((c + 1.0) / total);
  return priors;
}

}  // namespace lintra
