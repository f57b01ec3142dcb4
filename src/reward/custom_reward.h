#pragma once

#include "reward/reward.h"

namespace lintra {

// Reads one score matrix per class from "<model prefix>_<class>.txt": W lines (one per image
// column) of H values (rows from the top).
class CustomReward : public IReward {
 public:
  // RewardError when a file is missing, malformed or not W × H.
  CustomReward(const std::string& image_file,
               const ClassMap& classes,
               const std::string& model_prefix,
               const std::string& prefix);

  std::unique_ptr<IReward> clone() const override;
  std::string name() const override { return "custom"; }
  const std::string& modelPrefix() const { return model_prefix_; }
  // The score file of a class.
  static std::string scoreFileName(const std::string& model_prefix, const std::string& class_name);

 private:
  CustomReward(const CustomReward&) = default;

  std::string model_prefix_;
};

}  // namespace lintra
