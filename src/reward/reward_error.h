#pragma once

#include <stdexcept>
#include <string>

namespace lintra {

// Bad reward input (unreadable or malformed model, forest or score file; a grammar that lacks a
// class a kind needs). The message names the file or value at fault and is meant for the user as
// it stands. An image file that cannot be read is an ImageReadError (numeric/image_file.h).
class RewardError : public std::runtime_error {
 public:
  explicit RewardError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace lintra
