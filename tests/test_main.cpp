#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Every test starts from the same generator state, so randomized learning is reproducible.
class ReseedListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { std::srand(12345); }
};

}  // namespace

int main(int argc, char** argv) {
  // Widgets in tests need no display unless a test run asks for a real one (screenshots).
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ReseedListener);
  return RUN_ALL_TESTS();
}
