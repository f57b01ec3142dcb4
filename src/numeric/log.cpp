#include "numeric/log.h"

#include <iostream>

namespace lintra {

Log::~Log() {
  if (level_ == LogLevel::kDebug) return;
  std::cout << text_.str();
  if (ends_line_) std::cout << std::endl;
}

}  // namespace lintra
