#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/core/utility.hpp>

#include "numeric/random.h"
#include "support/sanitizers.h"

namespace {

// Every test starts from the same generator state, so randomized learning is reproducible.
class ReseedListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { lintra::setRandomSeed(12345); }
};

}  // namespace

int main(int argc, char** argv) {
  // Widgets in tests need no display unless a test run asks for a real one (screenshots).
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  // OpenCV's parallel loops run on TBB's workers, whose hand-offs ThreadSanitizer cannot see:
  // every pixel they touch then looks racy, and handling those reports one by one took minutes
  // per image on many cores. Inline, the loops run on the thread that called them (our own
  // threads still race each other as before), and what they touch is checked, not suppressed.
  // OPENCV_FOR_THREADS_NUM does not reach the TBB backend; this does.
  if (lintra::test::kThreadSanitizer) cv::setNumThreads(1);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ReseedListener);
  return RUN_ALL_TESTS();
}
