#include "app/interaction_loop.h"

#include <gtest/gtest.h>

#include <QFile>
#include <mutex>
#include <vector>

#include "app/rl_thread.h"
#include "app_fixture.h"

namespace lintra {
namespace {

using InteractionLoopTest = test::AppFixture;

bool exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }

class Recorder : public IRunObserver {
 public:
  explicit Recorder(int stop_at = -1) : stop_at_(stop_at) {}
  bool onProgress(const RunProgress& p) override {
    seen.push_back(p);
    return p.episode != stop_at_;
  }
  std::vector<RunProgress> seen;

 private:
  int stop_at_;
};

TEST_F(InteractionLoopTest, ReportsEveryEpisodeAndDrawsEachImprovement) {
  prepare(12);
  auto loop = kernel_.makeLoop({12, 5u, path("p")});
  loop->requestStop();  // before the run: ignored
  Recorder recorder;
  const LearningSummary& summary = loop->run(&recorder);
  ASSERT_EQ(recorder.seen.size(), 12u);
  double best = -1e300;
  for (std::size_t i = 0; i < recorder.seen.size(); ++i) {
    const RunProgress& p = recorder.seen[i];
    EXPECT_EQ(p.episode, static_cast<int>(i) + 1);
    EXPECT_EQ(p.improved, p.greedyReturn > best);
    EXPECT_EQ(p.improved, !p.bestPicture.empty());
    if (p.improved) {
      best = p.greedyReturn;
      EXPECT_EQ(p.bestPicture, path("p_best.png"));
    }
    EXPECT_EQ(p.bestReturn, best);
  }
  EXPECT_EQ(summary.status, LearningStatus::kCompleted);
  EXPECT_TRUE(loop->best().hasTree());
  EXPECT_TRUE(exists(path("p_best.png")));
  EXPECT_TRUE(exists(path("p_best_symbols.png")));
  EXPECT_EQ(kernel_.agent()->valueTable().table().size(), 0u)
      << "the kernel's own agent stays untrained";
}

TEST_F(InteractionLoopTest, StopEndsAfterTheEpisodeInProgressAndStillDrawsTheBest) {
  prepare(100);
  auto loop = kernel_.makeLoop({100, 5u, path("p")});
  Recorder recorder(7);
  const LearningSummary& summary = loop->run(&recorder);
  EXPECT_EQ(recorder.seen.size(), 7u);
  EXPECT_EQ(summary.episodes, 7);
  EXPECT_EQ(summary.status, LearningStatus::kStopped);
  EXPECT_TRUE(exists(path("p_best_symbols.png")));
}

TEST_F(InteractionLoopTest, NoEpisodeMeansNoBestAndNoCrash) {
  prepare(0);
  auto loop = kernel_.makeLoop({0, 5u, path("p")});
  const LearningSummary& summary = loop->run();
  EXPECT_FALSE(loop->best().hasTree());
  EXPECT_FALSE(exists(path("p_best_symbols.png")));
  EXPECT_NE(summary.message.find("no best parse"), std::string::npos);
}

TEST_F(InteractionLoopTest, MakeLoopNeedsAgentAndReward) {
  EXPECT_THROW(kernel_.makeLoop({}), SetupError);
  kernel_.buildAgent({}, path("p"), 3);
  EXPECT_THROW(kernel_.makeLoop({}), SetupError);
}

TEST_F(InteractionLoopTest, ThreadSignalsEveryEpisodeThenEndsOnce) {
  prepare(9);
  RLThread thread(kernel_.makeLoop({9, 5u, path("p")}));
  std::mutex m;
  std::vector<int> episodes;
  int returns = 0, images = 0, bests = 0, ends = 0;
  const auto direct = Qt::DirectConnection;
  QObject::connect(
      &thread,
      &RLThread::sigNewEpisode,
      &thread,
      [&](int i) {
        std::lock_guard l(m);
        episodes.push_back(i);
      },
      direct);
  QObject::connect(
      &thread,
      &RLThread::sigReturns,
      &thread,
      [&](double, double) {
        std::lock_guard l(m);
        ++returns;
      },
      direct);
  QObject::connect(
      &thread,
      &RLThread::sigNewImage,
      &thread,
      [&](const QString& view, const QString&) {
        std::lock_guard l(m);
        EXPECT_EQ(view, "segmentation");
        ++images;
      },
      direct);
  QObject::connect(
      &thread,
      &RLThread::sigUpdateBest,
      &thread,
      [&](double) {
        std::lock_guard l(m);
        ++bests;
      },
      direct);
  QObject::connect(
      &thread,
      &RLThread::sigEnd,
      &thread,
      [&] {
        std::lock_guard l(m);
        ++ends;
      },
      direct);
  thread.start();
  ASSERT_TRUE(thread.wait(60000));
  EXPECT_EQ(episodes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(returns, 9);
  EXPECT_EQ(ends, 1);
  EXPECT_GE(images, 1);
  EXPECT_EQ(images, bests);
  EXPECT_TRUE(thread.failure().empty());
  EXPECT_TRUE(thread.best().hasTree());
}

}  // namespace
}  // namespace lintra
