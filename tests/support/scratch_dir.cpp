#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace lintra::test {

ScratchDir::ScratchDir(const std::string& tag) {
  std::string stem = "lintra_" + tag;
  if (const auto* info = testing::UnitTest::GetInstance()->current_test_info()) {
    stem += std::string("_") + info->test_suite_name() + "_" + info->name();
  }
  for (char& c : stem) {
    if (c == '/' || c == ' ') c = '_';
  }
  std::string templ = (std::filesystem::temp_directory_path() / (stem + "_XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch directory from " + templ);
  }
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace lintra::test
