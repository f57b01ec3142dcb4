// Every seed of the fuzz corpora and every reproducer the fuzzers found goes through its harness
// here, so that the ordinary and sanitized builds keep each fixed crash fixed. Reproducers live in
// tests/reliability/reproducers/<target>/, named <what>.accepted or <what>.refused after the
// outcome the fixed reader must give.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/harness.h"

namespace lintra::fuzz {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string target;
  fs::path file;
  enum class Expect { Anything, Accepted, Refused } expect = Expect::Anything;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.file.lexically_relative(LINTRA_SOURCE_DIR).generic_string();
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  const fs::path root(LINTRA_SOURCE_DIR);
  std::vector<Target> all = targets();
  all.insert(all.end(), appTargets().begin(), appTargets().end());
  for (const Target& target : all) {
    for (const fs::path& folder : {root / "fuzz" / "corpus" / target.name,
                                   root / "tests" / "reliability" / "reproducers" / target.name}) {
      if (!fs::is_directory(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        Case c{target.name, entry.path()};
        if (entry.path().extension() == ".accepted") c.expect = Case::Expect::Accepted;
        if (entry.path().extension() == ".refused") c.expect = Case::Expect::Refused;
        cases.push_back(c);
      }
    }
  }
  std::sort(
      cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.file < b.file; });
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.target + "_" +
                     info.param.file.parent_path().parent_path().filename().string() + "_" +
                     info.param.file.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class FuzzRegression : public ::testing::TestWithParam<Case> {};

TEST_P(FuzzRegression, ReaderGivesItsOutcome) {
  const Case& c = GetParam();
  std::ifstream in(c.file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const Outcome outcome = findTarget(c.target)->run(bytes.str());
  if (c.expect == Case::Expect::Accepted) {
    EXPECT_TRUE(outcome.accepted) << outcome.message;
  }
  if (c.expect == Case::Expect::Refused) {
    EXPECT_FALSE(outcome.accepted);
  }
  // A refusal tells the user what is wrong, starting from the file at fault.
  if (!outcome.accepted) {
    EXPECT_FALSE(outcome.message.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Corpora, FuzzRegression, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace lintra::fuzz
