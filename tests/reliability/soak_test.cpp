// Many short runs in one process, as the window makes them with Run and Stop: nothing may leak
// (the leak checker of the sanitized build runs at exit) and resident memory must level off.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/app_fixture.h"
#include "app/parse_run.h"
#include "app/rl_thread.h"

namespace lintra {
namespace {

long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

using Soak = test::AppFixture;

TEST_F(Soak, TwoHundredRunsAndStopsKeepMemoryLevel) {
  constexpr int kRuns = 200;
  constexpr int kWarmUp = 20;  // caches, the interpreter and allocator pools fill first
  long after_warm_up = 0;
  int completed = 0;
  for (int run = 0; run < kRuns; ++run) {
    // What Run does: a new agent, the environment with the reward re-used, a thread, and the
    // end-of-run files.
    ParseOptions options;
    options.image = image_;
    options.rewardKind = "gmm";
    options.modelFile = examples_;
    options.episodes = 3;
    options.seed = static_cast<unsigned>(run);
    options.prefix = path("p");
    ParseRun parse(options, kernel_);
    parse.setUp();
    RLThread thread(parse);
    thread.start();
    if (run % 2 == 1) thread.slotStop();  // every other run is stopped at once
    ASSERT_TRUE(thread.wait(60000)) << "run " << run << " did not end";
    ASSERT_TRUE(thread.failure().empty()) << thread.failure();
    if (parse.learning().status == LearningStatus::kCompleted) ++completed;
    parse.writeResults();
    if (run + 1 == kWarmUp) after_warm_up = residentKilobytes();
  }
  const long growth = residentKilobytes() - after_warm_up;
  std::cout << "resident memory after " << kWarmUp << " runs: " << after_warm_up
            << " kB, growth over the next " << kRuns - kWarmUp << " runs: " << growth << " kB"
            << std::endl;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's quarantine keeps freed memory resident; its leak checker judges here.
  (void)growth;
#else
  EXPECT_LT(growth, 16 * 1024) << "more than 16 MB after warm-up";
#endif
  EXPECT_GE(completed, kRuns / 2);  // the unstopped half ran to their end
}

}  // namespace
}  // namespace lintra
