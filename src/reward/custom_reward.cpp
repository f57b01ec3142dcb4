#include "reward/custom_reward.h"

#include <cmath>
#include <fstream>

#include "reward/reward_error.h"

namespace lintra {

std::string CustomReward::scoreFileName(const std::string& model_prefix,
                                        const std::string& class_name) {
  return model_prefix + "_" + class_name + ".txt";
}

CustomReward::CustomReward(const std::string& image_file,
                           const ClassMap& classes,
                           const std::string& model_prefix,
                           const std::string& prefix)
    : IReward(image_file, classes, prefix), model_prefix_(model_prefix) {
  // Every file is read and checked before any score map changes.
  std::map<std::string, Array<double>> maps;
  for (const auto& [class_name, label] : labels_) {
    const std::string file = scoreFileName(model_prefix_, class_name);
    std::ifstream in(file);
    if (!in) throw RewardError("Custom reward file " + file + " does not exist");
    Array<double> map;
    try {
      map = readText(in, file);
    } catch (const ArrayFileError& e) {
      throw RewardError(e.what());
    }
    if (map.dimension(0) != width() || map.dimension(1) != height()) {
      throw RewardError(file + ": the score matrix is " + std::to_string(map.dimension(0)) +
                        " lines of " + std::to_string(map.dimension(1)) +
                        " values, the image needs " + std::to_string(width()) +
                        " lines (columns) of " + std::to_string(height()) + " values (rows)");
    }
    // One NaN would spread through the integral images into every return of the run.
    const double* values = map.data();
    for (int i = 0; i < map.size(); ++i) {
      if (std::isfinite(values[i])) continue;
      const int line = i / map.dimension(1);
      throw RewardError(file + ": value " + std::to_string(i - line * map.dimension(1) + 1) +
                        " of line " + std::to_string(line + 1) + " is " +
                        (std::isnan(values[i]) ? "nan"
                         : values[i] > 0       ? "inf"
                                               : "-inf") +
                        "; scores must be finite numbers");
    }
    maps.emplace(class_name, std::move(map));
  }
  for (auto& [class_name, map] : maps) scoreMap(class_name) = std::move(map);
  buildIntegrals();
}

std::unique_ptr<IReward> CustomReward::clone() const {
  return std::unique_ptr<IReward>(new CustomReward(*this));
}

}  // namespace lintra
