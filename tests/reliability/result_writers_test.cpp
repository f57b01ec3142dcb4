// The writers of a run's result files: a failed write names its file and leaves the previous
// file whole, whatever the writer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QImage>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/evaluation.h"
#include "app/result_files.h"
#include "app/run_summary.h"
#include "grammar/driver2d.h"
#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"
#include "support/scratch_dir.h"

namespace lintra {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// No byte can be written while it lives: a full disk, as the writers see it.
class FullDisk {
 public:
  FullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit none = old_;
    none.rlim_cur = 0;
    handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  struct rlimit old_ {};
  void (*handler_)(int) = nullptr;
};

struct Writer {
  const char* name;
  std::string file;  // relative to the prefix's folder
  std::function<void(const std::string& prefix)> write;
};

class ResultWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(grammar_.load("grammars/four_color.xml"));
    facade_ = Shape2D(cv::Mat(20, 30, CV_8UC3, cv::Scalar(40, 80, 120)), "facade.png");
    QImage view(12, 8, QImage::Format_RGB888);
    view.fill(Qt::red);
    views_ = {{"original", view}};
  }

  std::vector<Writer> writers() {
    return {
        {"replay",
         "run_sequence.txt",
         [](const std::string& p) {
           ResultWriter(p).writeSequence("a.png", "g.xml", {1, 2, 3});
         }},
        {"views",
         "run_original.png",
         [&](const std::string& p) { ResultWriter(p).writeViews(views_); }},
        {"returns",
         "run_returns.csv",
         [](const std::string& p) {
           ResultWriter(p).writeReturns({1.0, 2.0}, {0.5, 1.5});
         }},
        {"summary",
         "run_summary.json",
         [](const std::string& p) {
           RunSummary summary;
           summary.bestReturn = 1.0;
           ResultWriter(p).writeSummary(summary);
         }},
        {"rule names",
         "run_rules.txt",
         [&](const std::string& p) { grammar_.writeRuleNames(p + "_rules.txt"); }},
        {"leaves",
         "run_leaves.txt",
         [&](const std::string& p) { facade_.writeLeaves(p + "_leaves.txt"); }},
        {"evaluation table",
         "run_eval.csv",
         [](const std::string& p) {
           writeEvaluationCsv(ConfusionMatrix({"wall", "window"}), p + "_eval.csv");
         }},
        {"evaluation report",
         "run_eval.json",
         [](const std::string& p) {
           EvaluationReport report;
           report.errors = {"one"};
           writeEvaluationJson(report, p + "_eval.json");
         }},
    };
  }

  test::ScratchDir dir_{"result_writers"};
  Grammar2D grammar_;
  Shape2D facade_{cv::Mat(1, 1, CV_8UC3), "x"};
  std::map<std::string, QImage> views_;
};

TEST_F(ResultWritersTest, MissingFolderIsReportedWithThePath) {
  const std::string prefix = dir_.file("no_such_folder/run");
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    try {
      w.write(prefix);
      ADD_FAILURE() << "no error for a missing folder";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(dir_.file("no_such_folder/" + w.file)),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(ResultWritersTest, FullDiskKeepsThePreviousFileWhole) {
  const std::string prefix = dir_.file("run");
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    w.write(prefix);
    const std::string target = dir_.file(w.file);
    const std::string good = contents(target);
    ASSERT_FALSE(good.empty());
    {
      FullDisk full;
      EXPECT_THROW(w.write(prefix), std::runtime_error);
    }
    EXPECT_EQ(contents(target), good);
  }
  // Nothing but the targets is left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), writers().size() + 1) << ::testing::PrintToString(names);  // + plot
}

// What a batch must not take for an image in a folder it wrote into.
TEST(ResultPictures, AreToldFromImagesOfSimilarNames) {
  const struct {
    const char* stem;
    const char* prefix_name;
    bool written;
  } cases[] = {
      {"a_best", "a", true},
      {"a_best_symbols", "a", true},
      {"a_labels", "a", true},
      {"a_probas_wall", "a", true},
      {"a_segmentation", "a", true},
      {"a.png_labels", "a.png", true},
      {"a_2", "a", false},
      {"ab_best", "a", false},
      {"a", "a", false},
      {"a_", "a", false},
      {"a_best_view", "a", false},
      {"a_labels", "a.png", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isResultPictureOf(c.stem, c.prefix_name), c.written)
        << c.stem << " of " << c.prefix_name;
  }
}

// Image and grammar paths come back whole from a replay file, whatever characters they hold.
TEST_F(ResultWritersTest, ReplayFilesReadBackEveryPath) {
  const std::string names[] = {"plain.png",
                               "my photos/a b.png",
                               "two  blanks\tand a tab.png",
                               "quote\"d.png",
                               "back\\slash.png",
                               "\"starts with a quote.png"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string image = dir_.file(name);
    const std::string grammar = dir_.file("grammars/" + name + ".xml");
    const std::string file = dir_.file("replay.txt");
    writeReplayFile(file, image, grammar, {4, 0, 2});
    const ReplayFile back = Driver2D::readReplayFile(file);
    EXPECT_EQ(back.image_path, image);
    EXPECT_EQ(back.grammar_path, grammar);
    EXPECT_EQ(back.sequence, (std::vector<int>{4, 0, 2}));
  }
}

}  // namespace
}  // namespace lintra
