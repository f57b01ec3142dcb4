#pragma once

#include <string>
#include <vector>

namespace lintra {

// "a, b, c": the accepted names an error message lists.
std::string joinNames(const std::vector<std::string>& names);

}  // namespace lintra
