/*
 * Exercises a parse run from options to result files, through the reports an observer gets, the
 * files left under the run's prefix and the summary read back from JSON. The run tests share one
 * path: options are filled in, a ParseRun is built on the fixture's experiment or on one of its
 * own, then setUp(), run() and, where the end files matter, writeResults() are called in that
 * order. Stopping, exact search, seeding and several learners vary that path, and parallel runs
 * are compared with lone runs of the same seed. Table-driven tests cover summary matching and
 * option checking, and the rest covers stage parsing, the Qt thread around a run and the test for
 * unmet constraints. Runs in one test that must not overwrite each other get prefixes of their
 * own, since the files land in one scratch folder.
 */
#include "app/parse_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "app/kernel2d.h"
#include "app/learner_pool.h"
#include "app/rl_thread.h"
#include "app_fixture.h"
#include "support/default_facade.h"
#include "support/literal_grammar.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

bool exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }

// Reads in binary so that pictures can be compared byte for byte. A file that can't be opened
// gives an empty string, not an error, so two missing files compare equal.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Records every episode; asks the run to stop after episode `stop_at`.
class Recorder : public IRunObserver {
 public:
  // With the defaults nothing is ever stopped: episodes are counted from 1, so -1 matches none of
  // them and the null run is not touched. A caller that passes `stop_at` must pass the run as
  // well.
  explicit Recorder(ParseRun* run = nullptr, int stop_at = -1) : run_(run), stop_at_(stop_at) {}
  void onStep(const std::string& step) override { steps.push_back(step); }
  void onProgress(const RunProgress& p) override {
    seen.push_back(p);
    // The request is made from inside the callback, while run() is still on the stack. The episode
    // being reported already counts, so a stop at 7 leaves exactly seven entries in `seen`.
    if (p.episode == stop_at_) run_->requestStop();
  }
  void onSearchProgress(const std::string& text) override { search.push_back(text); }
  void onBestPicture(const std::string& file) override { pictures.push_back(file); }
  std::vector<std::string> steps;
  std::vector<std::string> search;
  std::vector<RunProgress> seen;
  std::vector<std::string> pictures;  // of onBestPicture

 private:
  // Not owned. It is dereferenced only when a reported episode equals `stop_at_`.
  ParseRun* run_;
  int stop_at_;
};

class ParseRunTest : public test::AppFixture {
 protected:
  // The common starting point: a gmm reward fed from the example file, and a fixed seed so that a
  // test's outcome doesn't change from one execution to the next. The prefix is turned into a path
  // in the scratch folder here, so callers pass a bare name such as "q" and later look for
  // path("q_best.png").
  ParseOptions options(int episodes, const std::string& prefix = "p") const {
    ParseOptions o;
    o.image = image_;
    o.rewardKind = "gmm";
    o.modelFile = examples_;
    o.episodes = episodes;
    o.seed = 5u;
    o.prefix = path(prefix);
    return o;
  }
  // The suffixes of the files under the prefix `name` in the scratch folder.
  std::set<std::string> suffixes(const std::string& name) const {
    std::set<std::string> found;
    for (const QString& f : QDir(QString::fromStdString(path(""))).entryList(QDir::Files)) {
      // The underscore belongs to the match: without it the name "p" would also pick up files of a
      // prefix such as "pool".
      if (f.startsWith(QString::fromStdString(name + "_"))) {
        // Only the name is cut off, so the suffix keeps its leading underscore: under "p", the
        // file "p_best.png" is returned as "_best.png".
        found.insert(f.mid(static_cast<int>(name.size())).toStdString());
      }
    }
    return found;
  }
};

TEST_F(ParseRunTest, ReportsEveryEpisodeAndDrawsEachImprovement) {
  ParseRun run(options(12), kernel_);
  Recorder recorder;
  run.setUp(&recorder);
  // Read before run() is called, so these two steps, in this order, are what setUp() itself
  // reports when it is handed an existing experiment.
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"Build Agent", "Build Reward"}));
  const LearningSummary& summary = run.run(&recorder);
  ASSERT_EQ(recorder.seen.size(), 12u);
  // Lies below the returns expected here, so the first episode counts as an improvement. The same
  // value marks "no episode seen yet" in the check on the first picture below.
  double best = -1e300;
  std::size_t last_improvement = 0;
  for (std::size_t i = 0; i < recorder.seen.size(); ++i) {
    const RunProgress& p = recorder.seen[i];
    EXPECT_EQ(p.episode, static_cast<int>(i) + 1);
    EXPECT_EQ(p.episodes, 12);
    // An improvement is strict, so reaching the best again doesn't count. Returns of 2, 5, 5, 3
    // would give improved as true, true, false, false and a bestReturn of 2, 5, 5, 5.
    EXPECT_EQ(p.improved, p.greedyReturn > best);
    // Only improvements are drawn, the first one at once.
    if (!p.bestPicture.empty()) {
      EXPECT_TRUE(p.improved);
      EXPECT_EQ(p.bestPicture, path("p_best.png"));
    }
    // Has to come before `best` is updated, because the untouched starting value is what
    // identifies the first improvement.
    if (p.improved && best == -1e300) EXPECT_FALSE(p.bestPicture.empty()) << "episode " << i;
    if (p.improved) {
      best = p.greedyReturn;
      last_improvement = i;
    }
    // Compared after the update: the best return in a report already includes the episode being
    // reported.
    EXPECT_EQ(p.bestReturn, best);
  }
  // The last improvement reaches the observer drawn exactly once: in its progress when it was
  // due, after the loop otherwise.
  const bool drawn_in_progress = !recorder.seen[last_improvement].bestPicture.empty();
  EXPECT_EQ(recorder.pictures.size(), drawn_in_progress ? 0u : 1u);
  if (!drawn_in_progress && !recorder.pictures.empty()) {
    EXPECT_EQ(recorder.pictures[0], path("p_best.png"));
  }
  EXPECT_EQ(summary.status, LearningStatus::kCompleted);
  EXPECT_EQ(summary.seed, 5u);
  EXPECT_TRUE(run.hasBest());
  EXPECT_TRUE(exists(path("p_best_symbols.png")));
  // However few improvements were drawn, the file at the end is the drawing of the best parse.
  ASSERT_TRUE(exists(path("p_best.png")));
  // A second writer draws the run's best parse under another prefix, and the two files must agree
  // in every byte. This catches a picture left over from an earlier improvement, which mere
  // existence of the file would not.
  ResultWriter(path("fresh"), kernel_.sourcePicture()).writeBest(run.best());
  EXPECT_EQ(contents(path("p_best.png")), contents(path("fresh_best.png")));
  EXPECT_EQ(kernel_.agent()->valueTable().table().size(), 0u)
      << "the experiment's own agent stays untrained";
}

TEST_F(ParseRunTest, AStopRequestEndsAfterTheEpisodeInProgressWhenEverItIsMade) {
  ParseRun run(options(100), kernel_);
  run.setUp();
  Recorder recorder(&run, 7);
  const LearningSummary& summary = run.run(&recorder);
  EXPECT_EQ(recorder.seen.size(), 7u);
  EXPECT_EQ(summary.episodes, 7);
  EXPECT_EQ(summary.status, LearningStatus::kStopped);
  EXPECT_TRUE(exists(path("p_best_symbols.png")));

  // Made before the run begins, the request still holds: nothing clears it.
  ParseRun early(options(100, "q"), kernel_);
  early.setUp();
  early.requestStop();
  // The request is looked at after an episode, not before the first, so a learning run asked to
  // stop early still does one episode. The exact searches below differ: they end with none.
  EXPECT_EQ(early.run().episodes, 1);

  // An exact search asked to stop ends with no parse rather than learning instead.
  for (const SearchKind kind : {SearchKind::kAuto, SearchKind::kOptimum}) {
    // The search kind becomes part of the prefix, which keeps the files of the two passes apart.
    ParseOptions o = options(100, "e" + toString(kind));
    o.search = kind;
    ParseRun exact(o, kernel_);
    exact.setUp();
    exact.requestStop();
    Recorder seen;
    const LearningSummary& stopped = exact.run(&seen);
    EXPECT_EQ(stopped.status, LearningStatus::kStopped) << toString(kind);
    EXPECT_EQ(stopped.episodes, 0);
    EXPECT_FALSE(exact.hasBest());
    EXPECT_TRUE(seen.seen.empty());
    // The opening line is reported even though the stop was already asked for, while no progress
    // report follows because no parse was found.
    ASSERT_FALSE(seen.search.empty());
    EXPECT_EQ(seen.search.front(), "Exact best parse ...");
  }
}

TEST_F(ParseRunTest, AutoTakesTheExactOptimumAndReportsItsSearch) {
  ParseOptions o = options(100);
  o.search = SearchKind::kAuto;
  ParseRun run(o, kernel_);
  run.setUp();
  Recorder recorder;
  const LearningSummary& summary = run.run(&recorder);
  EXPECT_EQ(summary.status, LearningStatus::kCompleted);
  // The exact search replaces learning, so none of the 100 episodes asked for is run. Its result
  // still reaches the observer, as a single progress report that carries the return and the
  // picture.
  EXPECT_EQ(summary.episodes, 0);
  ASSERT_TRUE(run.hasBest());
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].bestReturn, summary.bestReturn);
  EXPECT_EQ(recorder.seen[0].bestPicture, path("p_best.png"));
  ASSERT_GE(recorder.search.size(), 2u);
  // rfind with position 0 is a test for "starts with". The colon matters: the opening line reads
  // "Exact best parse ...", so a repeat of it would not pass here.
  EXPECT_EQ(recorder.search[1].rfind("Exact best parse: ", 0), 0u) << recorder.search[1];
  const RunSummary& written = run.writeResults();
  // The summary names the search that was carried out, not the one asked for: "auto" became
  // "optimum".
  EXPECT_EQ(written.search, "optimum");
  ASSERT_TRUE(written.optimum.has_value());
  EXPECT_EQ(written.optimum->mode, "exact");
  EXPECT_EQ(written.optimum->optimum, summary.bestReturn);
  EXPECT_GT(written.optimum->memoryBytes, 0.0);
  const std::optional<RunSummary> back = readRunSummary(path("p_summary.json"));
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->optimum.has_value());
  EXPECT_EQ(back->optimum->mode, "exact");
  // Compared with no tolerance, so the number has to survive being written as JSON and parsed
  // again unchanged.
  EXPECT_EQ(back->optimum->memoryBytes, written.optimum->memoryBytes);
}

TEST_F(ParseRunTest, WritesEveryEndOfRunFileAndASummaryThatReadsBack) {
  ParseOptions o = options(30);
  // The four numbers come back below in the same order, as the text "window:10,12,20,15".
  o.constraints.push_back({"window", 10, 12, 20, 15});
  ParseRun run(o, kernel_);
  run.setUp();
  run.run();
  const RunSummary& written = run.writeResults();
  for (const char* suffix : {"_best.png",
                             "_best_symbols.png",
                             "_original.png",
                             "_classification.png",
                             "_segmentation.png",
                             "_priorX.png",
                             "_example.png",
                             "_tree.dot",
                             "_labels.png",
                             "_sequence.txt",
                             "_returns.csv",
                             "_returns.png",
                             "_summary.json"}) {
    EXPECT_TRUE(exists(path("p") + suffix)) << suffix;
  }
  // The best parse became the experiment's and its view.
  EXPECT_TRUE(kernel_.derivation().hasTree());
  EXPECT_FALSE(kernel_.views().at("segmentation").isNull());

  const auto read = readRunSummary(path("p_summary.json"));
  ASSERT_TRUE(read.has_value());
  // Comparing the whole JSON covers whatever toJson() writes, but it would also pass if a value
  // were wrong on both sides. The checks that follow therefore pin single fields to what was asked
  // for or found.
  EXPECT_EQ(read->toJson(), written.toJson());
  EXPECT_EQ(read->episodesRequested, 30);
  EXPECT_EQ(read->episodesRun, 30);
  EXPECT_EQ(read->seed, 5u);
  EXPECT_FALSE(read->stopped);
  EXPECT_EQ(read->bestReturn, run.learning().bestReturn);
  EXPECT_EQ(read->constraints, (std::vector<std::string>{"window:10,12,20,15"}));
  EXPECT_EQ(read->image, image_);
  EXPECT_EQ(read->grammar, "grammars/four_color.xml");
  EXPECT_NE(std::find(read->views.begin(), read->views.end(), "segmentation"), read->views.end());
  // A GMM from an example label image has equal priors, and the summary says so.
  EXPECT_EQ(read->priors, "equal");
  // Four classes with equal priors have 1 / 4 = 0.25 each.
  EXPECT_EQ(read->classPriors,
            (std::map<std::string, double>{
                {"door", 0.25}, {"sky", 0.25}, {"wall", 0.25}, {"window", 0.25}}));
}

// Parsed resized, the summary records both sizes and reads them back; the pictures are at the
// image's size and the tree at the copy's.
TEST_F(ParseRunTest, AParseAtAHeightRecordsItsScaleInTheSummary) {
  ParseOptions o = options(10);
  o.height = 60;
  ParseRun run(o, kernel_);
  run.setUp();
  run.run();
  const RunSummary& written = run.writeResults();
  // The expected size is read from the image file itself, independently of what the run recorded
  // about its scaling.
  const cv::Size original = cv::imread(image_).size();
  EXPECT_EQ(written.height, 60);
  EXPECT_EQ(written.scale.original(), original);
  EXPECT_EQ(written.scale.parsed().height, 60);
  EXPECT_EQ(written.parsedImage, path("p_scaled.png"));
  EXPECT_EQ(cv::imread(path("p_labels.png"), cv::IMREAD_UNCHANGED).size(), original);
  EXPECT_EQ(cv::imread(path("p_best.png")).size(), original);
  // writeResults() has handed the best parse to the experiment in the coordinates it was parsed
  // in, so the root is 60 high although the pictures have the height of the original.
  EXPECT_EQ(kernel_.derivation().root().data().scope.height(), 60);
  const auto read = readRunSummary(path("p_summary.json"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->toJson(), written.toJson());
  EXPECT_EQ(read->scale, written.scale);
  EXPECT_EQ(read->height, 60);
}

TEST_F(ParseRunTest, TheSameSeedGivesTheSameRunOnAFreshExperiment) {
  std::vector<std::string> labels, returns;
  for (const char* prefix : {"a", "b"}) {
    ParseOptions o = options(60, prefix);
    // With no experiment passed in there is no grammar to inherit, so the options have to name
    // one.
    o.grammar = "grammars/four_color.xml";
    ParseRun run(o);  // its own experiment: grammar, image and reward built anew
    run.setUp();
    run.run();
    run.writeResults();
    labels.push_back(contents(path(prefix) + "_labels.png"));
    returns.push_back(contents(path(prefix) + "_returns.csv"));
  }
  // contents() gives an empty string for a missing file, and two of those would be equal. This
  // makes sure that the label comparison has something to compare.
  ASSERT_FALSE(labels[0].empty());
  EXPECT_EQ(labels[0], labels[1]);
  EXPECT_EQ(returns[0], returns[1]);
}

// What a run of `learners` learners with `seed` found, for comparing runs.
struct ParallelOutcome {
  double best = 0.0;
  std::vector<int> sequence;
  std::vector<LearnerResult> learners;
  int winner = 0;
  RunSummary summary;
};

class ParallelRunTest : public ParseRunTest {
 protected:
  // The temporary stream is closed at the end of its statement, so the grammar is completely on
  // disk before parse() lets a run read it.
  void SetUp() override {
    ParseRunTest::SetUp();
    std::ofstream(path("literal.xml")) << test::kLiteralGrammar;
  }
  // Does one complete run and returns what it found, leaving its files under `prefix`. When
  // nothing is shared, each learner has the whole of `episodes` for itself; learners that learn
  // together divide it between them. With `optimum` set the summary also carries the optimum, so
  // that a test can relate the learnt return to it.
  ParallelOutcome parse(int learners,
                        unsigned seed,
                        const std::string& prefix,
                        ValueSharing sharing,
                        const std::string& agent = "subtree",
                        int episodes = 40,
                        bool optimum = false) {
    ParseOptions o = options(episodes, prefix);
    o.optimum = optimum;
    o.sharing = sharing;
    o.grammar = path("literal.xml");
    o.learners = learners;
    o.seed = seed;
    o.learner.agentType = agent;
    ParseRun run(o, kernel_);
    run.setUp();
    const LearningSummary& s = run.run();
    // The results are copied into an object of their own because the run is destroyed when this
    // function returns.
    ParallelOutcome out;
    out.best = s.bestReturn;
    out.sequence = s.bestSequence;
    out.learners = run.learnerResults();
    out.winner = run.winner();
    out.summary = run.writeResults();
    return out;
  }
};

// Returns are compared with ==, not within a tolerance: a repeated run has to arrive at the same
// number, not at a similar one.
bool sameResult(const LearnerResult& a, const LearnerResult& b) {
  return a.seed == b.seed && a.episodes == b.episodes && a.bestReturn == b.bestReturn &&
         a.stopReason == b.stopReason;
}

TEST_F(ParallelRunTest, TheSameSeedAndLearnerCountRepeatTheRun) {
  // The subtree agent's learners may learn into one agent in rounds and still repeat; Q-learning's
  // would share its tables by locks only when every agent's sharing is asked for (and would then
  // not repeat).
  struct Case {
    const char* agent;
    ValueSharing sharing;
    const char* message;  // what the summary says of the sharing; empty: nothing
  };
  for (const Case& c : {Case{"subtree", ValueSharing::kReproducible, "(learning into one agent"},
                        Case{"subtree", ValueSharing::kNone, ""},
                        Case{"Qlearning", ValueSharing::kReproducible, ""}}) {
    const std::string agent = c.agent;
    // Two of the cases use the same agent and differ only in sharing, so the sharing's number goes
    // into the tag. Otherwise the second would write over the files of the first.
    const std::string tag = agent + std::to_string(static_cast<int>(c.sharing));
    SCOPED_TRACE(tag);
    const ParallelOutcome first = parse(3, 5u, tag + "a", c.sharing, agent, 200);
    const ParallelOutcome again = parse(3, 5u, tag + "b", c.sharing, agent, 200);
    ASSERT_EQ(first.learners.size(), 3u);
    ASSERT_EQ(again.learners.size(), 3u);
    EXPECT_EQ(first.best, again.best);
    EXPECT_EQ(first.sequence, again.sequence);
    EXPECT_EQ(first.winner, again.winner);
    // The losing learners are compared too. A difference in one of them would not show in the
    // winner, the best return or the best sequence.
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(sameResult(first.learners[i], again.learners[i])) << "learner " << i;
    }
    EXPECT_EQ(contents(path(tag + "a_labels.png")), contents(path(tag + "b_labels.png")));
    EXPECT_EQ(contents(path(tag + "a_returns.csv")), contents(path(tag + "b_returns.csv")));
    // A case without a message must not mention sharing in any form, so both wordings are looked
    // for. Searching for the empty message itself would prove nothing, since an empty string is
    // found in every text.
    if (*c.message == '\0') {
      EXPECT_EQ(first.summary.message.find("sharing"), std::string::npos);
      EXPECT_EQ(first.summary.message.find("one agent"), std::string::npos);
    } else {
      EXPECT_NE(first.summary.message.find(c.message), std::string::npos) << first.summary.message;
    }
  }
  const ParallelOutcome first = parse(3, 5u, "a", ValueSharing::kNone);
  // Each learner has a seed of its own, the first the run's.
  EXPECT_EQ(first.learners[0].seed, 5u);
  EXPECT_NE(first.learners[1].seed, first.learners[0].seed);
  EXPECT_NE(first.learners[2].seed, first.learners[1].seed);
}

TEST_F(ParallelRunTest, TheRunsBestIsTheBestOfItsLearnersEachAsIfItRanAlone) {
  const ParallelOutcome pool = parse(3, 5u, "pool", ValueSharing::kNone);
  ASSERT_EQ(pool.learners.size(), 3u);
  double best = -1e300;
  int winner = -1;
  for (std::size_t i = 0; i < pool.learners.size(); ++i) {
    // Sharing nothing while they learn, each learner finds what a run of its seed alone finds.
    const ParallelOutcome alone =
        parse(1, pool.learners[i].seed, "alone" + std::to_string(i), ValueSharing::kNone);
    ASSERT_EQ(alone.learners.size(), 1u);
    EXPECT_TRUE(sameResult(alone.learners[0], pool.learners[i])) << "learner " << i;
    // The winner is worked out again here from the separate results. The strict comparison keeps
    // the first of equals: best returns of 4, 7, 7 give learner 1, not 2.
    if (pool.learners[i].bestReturn > best) {
      best = pool.learners[i].bestReturn;
      winner = static_cast<int>(i);
    }
    // The pool hands out only the winner's sequence, so only the lone run with the winner's seed
    // can be held against it.
    if (static_cast<int>(i) == pool.winner) {
      EXPECT_EQ(alone.sequence, pool.sequence);
    }
  }
  EXPECT_EQ(pool.winner, winner) << "the highest best return, the first of equals";
  EXPECT_EQ(pool.best, best);
  // The summary says how many learners ran and which one won, and reads back.
  const std::optional<RunSummary> back = readRunSummary(path("pool_summary.json"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->learnersRequested, 3);
  ASSERT_EQ(back->learners.size(), 3u);
  EXPECT_EQ(back->winner, winner);
  EXPECT_EQ(back->bestReturn, best);
  // The stop reason recorded for the whole run is the winner's, not that of the learner that
  // finished last.
  EXPECT_EQ(back->stopReason, pool.learners[static_cast<std::size_t>(winner)].stopReason);
  int all = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(sameResult(back->learners[i], pool.learners[i])) << "learner " << i;
    all += pool.learners[i].episodes;
  }
  EXPECT_EQ(back->episodesAllLearners, all);
  EXPECT_NE(back->message.find("3 learners, learner " + std::to_string(winner) + " won"),
            std::string::npos)
      << back->message;
}

TEST_F(ParallelRunTest, LearnersThatShareOneTableShareTheEpisodesAndLearnWhatOneLearns) {
  constexpr int kEpisodes = 1500;
  const ParallelOutcome alone =
      parse(1, 5u, "alone", ValueSharing::kReproducible, "Qlearning", kEpisodes);
  // Sharing one table between threads makes the outcome depend on their timing, so this run is not
  // expected to repeat. The checks below are therefore bounds and consistency rules rather than
  // exact values.
  const ParallelOutcome pool =
      parse(4, 5u, "shared", ValueSharing::kAll, "Qlearning", kEpisodes, true);
  ASSERT_EQ(pool.learners.size(), 4u);
  int all = 0;
  for (const LearnerResult& r : pool.learners) {
    all += r.episodes;
    EXPECT_EQ(r.stopReason, pool.learners.front().stopReason);
  }
  // The budget and the patience count the episodes of every learner together.
  if (pool.learners.front().stopReason == "episodes") {
    EXPECT_EQ(all, kEpisodes);
  } else {
    EXPECT_EQ(pool.learners.front().stopReason, "patience");
    EXPECT_LT(all, kEpisodes);
  }
  EXPECT_EQ(pool.summary.episodesAllLearners, all);
  // Within the budget of one learner, they learn together what one learns alone.
  EXPECT_GE(pool.best, alone.best);
  ASSERT_TRUE(pool.summary.optimum.has_value());
  ASSERT_TRUE(pool.summary.optimum->returnOverOptimum.has_value());
  // The learnt return has to come to at least 95% of the optimum. The bound is looser than in the
  // test of learning in rounds, whose outcome doesn't hang on thread timing.
  EXPECT_GE(*pool.summary.optimum->returnOverOptimum, 0.95);
  EXPECT_EQ(pool.best, pool.learners[static_cast<std::size_t>(pool.winner)].bestReturn);
  for (const LearnerResult& r : pool.learners) EXPECT_LE(r.bestReturn, pool.best);
  // Learners before the winner must be strictly worse. One with an equal return and a lower index
  // should have won instead, while those after the winner may tie with it.
  for (std::size_t i = 0; i < static_cast<std::size_t>(pool.winner); ++i) {
    EXPECT_LT(pool.learners[i].bestReturn, pool.best) << "the first of equals wins";
  }
  EXPECT_NE(pool.summary.message.find("4 learners, learner " + std::to_string(pool.winner) +
                                      " won (sharing one value table)"),
            std::string::npos)
      << pool.summary.message;
  const std::optional<RunSummary> back = readRunSummary(path("shared_summary.json"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->winner, pool.winner);
  EXPECT_EQ(back->bestReturn, pool.best);
}

TEST_F(ParallelRunTest, SubtreeLearnersLearnIntoOneAgentInRoundsAndReachTheOptimum) {
  constexpr int kEpisodes = 600;
  constexpr int kLearners = 4;
  const ParallelOutcome alone =
      parse(1, 5u, "alone", ValueSharing::kReproducible, "subtree", kEpisodes, true);
  const ParallelOutcome pool =
      parse(kLearners, 5u, "rounds", ValueSharing::kReproducible, "subtree", kEpisodes, true);
  ASSERT_EQ(pool.learners.size(), static_cast<std::size_t>(kLearners));
  // The budget is the pool's, shared out by rounds of kRoundEpisodes per learner.
  int all = 0;
  for (const LearnerResult& r : pool.learners) {
    all += r.episodes;
    EXPECT_EQ(r.stopReason, "episodes");
    // An even share is 600 / 4 = 150 episodes. Since the budget is handed out in rounds, a learner
    // may be off that share by up to one round, while the sum below still has to be exact.
    EXPECT_LE(std::abs(r.episodes - kEpisodes / kLearners), kRoundEpisodes) << r.episodes;
  }
  EXPECT_EQ(all, kEpisodes);
  EXPECT_EQ(pool.summary.episodesAllLearners, kEpisodes);
  // Learner 0 has the lone run's seed but learnt from the others' episodes too.
  EXPECT_EQ(pool.learners[0].seed, alone.learners[0].seed);
  // The seed is the same, but the lone learner has the 600 episodes to itself while learner 0 gets
  // only its part of them.
  EXPECT_NE(pool.learners[0].episodes, alone.learners[0].episodes);
  // Together, within the budget of one learner, they find the best parse there is.
  ASSERT_TRUE(pool.summary.optimum.has_value());
  ASSERT_TRUE(pool.summary.optimum->returnOverOptimum.has_value());
  // Demands the optimum itself, apart from a ten-thousandth left for rounding in the two returns.
  EXPECT_GE(*pool.summary.optimum->returnOverOptimum, 0.9999);
  EXPECT_GE(pool.best, alone.best);
  EXPECT_NE(pool.summary.message.find("(learning into one agent in rounds)"), std::string::npos)
      << pool.summary.message;
}

TEST_F(ParallelRunTest, AGrammarThatTakesTheInterpretersLockGetsOneLearnerAndSaysWhy) {
  // A grammar with Set bindings applies its rules under the interpreter's lock.
  ParseOptions o = options(20, "locked");
  o.grammar = "grammars/facade_rich.xml";
  o.learners = 4;
  ParseRun run(o, kernel_);
  run.setUp();
  const LearningSummary& s = run.run();
  // Asking for too many learners here is not an error: the run goes ahead with one and gives the
  // reason in its message.
  EXPECT_EQ(run.learnerResults().size(), 1u);
  EXPECT_NE(s.message.find("1 learner of the 4 asked"), std::string::npos) << s.message;
  const RunSummary& written = run.writeResults();
  // The number asked for is kept beside the list of learners that ran, so a reader of the summary
  // can tell 4 asked from 1 used.
  EXPECT_EQ(written.learnersRequested, 4);
  EXPECT_EQ(written.learners.size(), 1u);
  EXPECT_NE(written.learnersReason.find("interpreter's lock"), std::string::npos)
      << written.learnersReason;
}

TEST_F(ParallelRunTest, EveryLearnerStopsOnOneRequestAndTheBestIsDrawn) {
  // The budget is far more than the test needs, so that the stop request ends the run and not the
  // episode count.
  ParseOptions o = options(100000, "stop");
  o.grammar = path("literal.xml");
  o.learners = 3;
  // Every episode runs until the request: on a loaded machine the reports that ask to stop may
  // come only after the learners would have run out of patience.
  o.patience = 0;
  ParseRun run(o, kernel_);
  run.setUp();
  // Asked to stop from the reports, as Ctrl-C and the window's Stop do.
  class StopAfter : public IRunObserver {
   public:
    explicit StopAfter(ParseRun& run) : run_(run) {}
    void onProgress(const RunProgress& p) override {
      EXPECT_EQ(p.learners, 3);
      // Uses >= so that the stop doesn't depend on a report carrying exactly 20. Reports that
      // arrive after the first request simply ask again.
      if (p.episode >= 20) run_.requestStop();
      reports.push_back(p);
    }
    void onBestPicture(const std::string& file) override { pictures.push_back(file); }
    std::vector<RunProgress> reports;
    std::vector<std::string> pictures;

   private:
    ParseRun& run_;
  } observer(run);
  const LearningSummary& s = run.run(&observer);
  EXPECT_EQ(s.status, LearningStatus::kStopped);
  ASSERT_EQ(run.learnerResults().size(), 3u);
  for (const LearnerResult& r : run.learnerResults()) {
    EXPECT_EQ(r.stopReason, "stop request");
    // A learner that had used up its budget would show that the request didn't reach it.
    EXPECT_LT(r.episodes, 100000);
  }
  ASSERT_FALSE(observer.reports.empty());
  // The last report comes when no learner is running any more, so an observer can take a count of
  // 0 as the end of the learning.
  EXPECT_EQ(observer.reports.back().learnersRunning, 0);
  ASSERT_TRUE(run.hasBest());
  // The picture at the end is the winner's best parse, whatever was drawn before.
  ASSERT_EQ(observer.pictures.size(), 1u);
  ResultWriter(path("fresh"), kernel_.sourcePicture()).writeBest(run.best());
  EXPECT_EQ(contents(path("stop_best.png")), contents(path("fresh_best.png")));
  const RunSummary& written = run.writeResults();
  EXPECT_TRUE(written.stopped);
  EXPECT_EQ(written.stopReason, "stop request");
}

TEST(RunSummary, IncompleteOrForeignFilesAreNoSummary) {
  RunSummary s;
  s.bestReturn = 3.5;
  s.episodesRun = 4;
  // A complete summary is the base. Each key is taken out of a fresh copy of it, so a rejection
  // can only be due to that one key.
  QJsonObject json = s.toJson();
  EXPECT_TRUE(RunSummary::fromJson(json).has_value());
  for (const char* key : {"best_return", "episodes_run", "status", "seed"}) {
    QJsonObject partial = json;
    partial.remove(key);
    EXPECT_FALSE(RunSummary::fromJson(partial).has_value()) << key;
  }
  // A file that can't be read gives an empty optional, not an exception, so callers need only one
  // check.
  EXPECT_FALSE(readRunSummary("/nonexistent/p_summary.json").has_value());
  // Summaries from before the priors could be chosen: equal ones, none recorded.
  QJsonObject inputs = json["inputs"].toObject();
  inputs.remove("priors");
  inputs.remove("class_priors");
  json["inputs"] = inputs;
  const std::optional<RunSummary> old = RunSummary::fromJson(json);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->priors, "equal");
  EXPECT_TRUE(old->classPriors.empty());
}

struct SummaryCase {
  const char* name;
  // A plain function pointer, which is enough because the lambdas in the table capture nothing.
  void (*change)(RunSummary&, RunRequest&);
  const char* mismatch;  // a part of the reason; empty when the summary stands for the request
};

class SummaryMatch : public testing::TestWithParam<SummaryCase> {};

// A batch skips an image only for a completed run of the same inputs.
TEST_P(SummaryMatch, SaysWhyARunDoesNotStandForTheRequest) {
  RunSummary s;
  s.image = "grammars/../grammars/four_color.xml";  // any existing file, spelt another way
  s.grammar = "grammars/four_color.xml";
  s.reward = "gmm";
  s.model = "m.txt";
  // Both counts are 30, so the summary describes a run that went through everything asked of it.
  s.episodesRequested = s.episodesRun = 30;
  s.searchRequested = "auto";
  // Filled by position: image, grammar, reward, model, examples, priors, height, episodes, search.
  // A member added in the middle would shift the values after it. The grammar is spelt with a
  // leading "./" on purpose, so that comparing the texts alone would not find it equal.
  RunRequest r{"grammars/four_color.xml",
               "./grammars/four_color.xml",
               "gmm",
               "m.txt",
               "",
               "equal",
               0,
               30,
               "auto"};
  // Before this call the two match, so the reason given must come from the one thing the case
  // changes.
  GetParam().change(s, r);
  const std::string why = summaryMismatch(s, r);
  // Needs a branch of its own: find("") succeeds at position 0 in any text, so the other check
  // would pass even if a mismatch were reported.
  if (std::string(GetParam().mismatch).empty()) {
    EXPECT_EQ(why, "");
  } else {
    EXPECT_NE(why.find(GetParam().mismatch), std::string::npos) << why;
  }
}

// The function at the end turns each case's name into the name of its test. GoogleTest requires
// these to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RunSummary,
    SummaryMatch,
    testing::Values(
        SummaryCase{"Same", [](RunSummary&, RunRequest&) {}, ""},
        SummaryCase{"Stopped",
                    [](RunSummary& s, RunRequest&) {
                      s.stopped = true;
                      s.episodesRun = 7;
                    },
                    "stopped after 7 of 30"},
        SummaryCase{
            "OtherImage", [](RunSummary&, RunRequest& r) { r.image = "a.jpg"; }, "not a.jpg"},
        SummaryCase{"OtherGrammar",
                    [](RunSummary&, RunRequest& r) { r.grammar = "grammars/other.xml"; },
                    "grammar grammars/four_color.xml, not grammars/other.xml"},
        SummaryCase{"OtherReward", [](RunSummary&, RunRequest& r) { r.reward = "rf"; }, "reward"},
        SummaryCase{"OtherModel", [](RunSummary&, RunRequest& r) { r.model = "n.txt"; }, "model"},
        SummaryCase{"ModelDropped", [](RunSummary&, RunRequest& r) { r.model = ""; }, "not none"},
        SummaryCase{"ExamplesAdded",
                    [](RunSummary&, RunRequest& r) { r.examples = "e.png"; },
                    "examples none"},
        SummaryCase{"OtherEpisodes",
                    [](RunSummary&, RunRequest& r) { r.episodes = 40; },
                    "30 episodes, not 40"},
        SummaryCase{"OtherSearch",
                    [](RunSummary&, RunRequest& r) { r.search = "learn"; },
                    "search auto, not learn"},
        SummaryCase{"OtherPriors",
                    [](RunSummary&, RunRequest& r) { r.priors = "learnt"; },
                    "equal priors, not learnt"},
        SummaryCase{"OtherHeight",
                    [](RunSummary&, RunRequest& r) { r.height = 480; },
                    "height 0, not 480"}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// A run that starts on a prefix takes it over: the earlier summary no longer vouches for files
// the new run may only partly replace, and a killed writer's temporaries go.
TEST_F(ParseRunTest, SetUpRemovesTheEarlierSummaryAndStaleTemporaries) {
  {
    // This run lives in a block of its own, so it is gone before the second starts and only its
    // files are left on the prefix.
    ParseRun first(options(5), kernel_);
    first.setUp();
    first.run();
    first.writeResults();
  }
  ASSERT_TRUE(exists(path("p_summary.json")));
  const std::string stale = path("p_labels.png.999999999-0.tmp");  // no such process
  std::ofstream(stale) << "half a picture";
  ParseRun second(options(5), kernel_);
  second.setUp();
  EXPECT_FALSE(exists(path("p_summary.json")));
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(path("p_labels.png")));  // replaced when the run writes, not before
  second.run();
  second.writeResults();
  // The second run's summary takes the place of the one removed at set-up, which makes the files
  // on this prefix vouched for again.
  EXPECT_TRUE(readRunSummary(path("p_summary.json")).has_value());
}

struct BadOptions {
  const char* name;
  void (*damage)(ParseOptions&);
  const char* message;  // a part of the error
};

class ParseOptionsTest : public testing::TestWithParam<BadOptions> {};

TEST_P(ParseOptionsTest, NamesTheSettingAtFault) {
  // The hue reward is valid without a model or examples file, which keeps the base small. Cases
  // that switch to another reward have to fill in what that reward needs.
  ParseOptions o;
  o.image = "f.png";
  o.rewardKind = "hue";
  o.prefix = "out/p";
  o.episodes = 10;
  std::string error;
  // The options have to be valid first; otherwise a case could pass because of a fault that was
  // there before its damage.
  ASSERT_TRUE(o.isValid(&error)) << error;
  GetParam().damage(o);
  EXPECT_FALSE(o.isValid(&error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    ParseRun,
    ParseOptionsTest,
    testing::Values(
        BadOptions{"NoEpisode", [](ParseOptions& o) { o.episodes = 0; }, "episode count"},
        BadOptions{"NoLearner", [](ParseOptions& o) { o.learners = 0; }, "learner count"},
        BadOptions{"NegativePatience", [](ParseOptions& o) { o.patience = -2; }, "patience"},
        BadOptions{"UnknownReward", [](ParseOptions& o) { o.rewardKind = "x"; }, "'x'"},
        BadOptions{"ExamplesWithRf",
                   [](ParseOptions& o) {
                     o.rewardKind = "rf";
                     // The model file is supplied as well, so that the examples are what stands
                     // out as wrong for this reward.
                     o.modelFile = "f.txt";
                     o.examplesFile = "e.png";
                   },
                   "gmm"},
        BadOptions{"NoPrefix", [](ParseOptions& o) { o.prefix.clear(); }, "prefix"},
        BadOptions{"LearntPriorsOfHue",
                   [](ParseOptions& o) { o.priors = ClassPriors::kLearnt; },
                   "the hue reward has no class priors"},
        BadOptions{"LearntPriorsFromExamples",
                   [](ParseOptions& o) {
                     o.rewardKind = "gmm";
                     o.examplesFile = "e.png";
                     o.priors = ClassPriors::kLearnt;
                   },
                   "painted examples give stroke counts"},
        BadOptions{"NegativeHeight", [](ParseOptions& o) { o.height = -1; }, "(got -1)"},
        BadOptions{"HeightOfADepthMap",
                   [](ParseOptions& o) {
                     o.rewardKind = "depth";
                     o.modelFile = "depth.txt";
                     o.height = 240;
                   },
                   "the depth reward reads values per pixel"},
        BadOptions{
            "ComboWithoutStages", [](ParseOptions& o) { o.learner.agentType = "combo"; }, "stages"},
        BadOptions{"StagesOfAnotherSum",
                   [](ParseOptions& o) {
                     o.learner.agentType = "combo";
                     // The stages add up to 4 + 4 = 8, while the base asks for 10 episodes. The
                     // message quotes the sum.
                     o.learner.stages = {{"Qlearning", 4}, {"sarsa", 4}};
                   },
                   "8 episodes"},
        BadOptions{"StagesForQlearning",
                   [](ParseOptions& o) {
                     // The one stage covers the 10 episodes, so the sum is right and the complaint
                     // has to be about the agent having stages at all.
                     o.learner.stages = {{"", 10}};
                   },
                   "takes no stages"},
        BadOptions{"ComboOfCombo",
                   [](ParseOptions& o) {
                     o.learner.agentType = "combo";
                     // Again 10 of 10 episodes, so the fault left is that a combo names itself as
                     // a stage. The message quotes the stage as it would be typed.
                     o.learner.stages = {{"combo", 10}};
                   },
                   "combo:10"},
        BadOptions{"ComboOfAnApproximatingAgent",
                   [](ParseOptions& o) {
                     o.learner.agentType = "combo";
                     o.learner.stages = {{"ApproxQ", 10}};
                   },
                   "tabular"}),
    [](const testing::TestParamInfo<BadOptions>& info) { return std::string(info.param.name); });

TEST(AgentStages, ParseAndPrintBack) {
  // Spaces around the names and counts are dropped. A count on its own gives a stage with an empty
  // agent name.
  EXPECT_EQ(parseStages("Qlearning:400, sarsa : 100"),
            (std::vector<AgentStage>{{"Qlearning", 400}, {"sarsa", 100}}));
  EXPECT_EQ(parseStages("200,300"), (std::vector<AgentStage>{{"", 200}, {"", 300}}));
  EXPECT_EQ(toString(AgentStage{"MC", 7}), "MC:7");
  // The name and its colon may be left out together, but ":5" has a colon and no name. A count
  // must be a positive number, and an empty item between two commas is refused, not skipped.
  for (const char* bad : {"", "Qlearning:", ":5", "a:b", "0", "3,,4", "-2"}) {
    EXPECT_THROW(parseStages(bad), SetupError) << bad;
  }
}

// The staged agents change stage inside the one learning loop: their value maps are saved at
// every stage boundary ("before_j", and "after_j" once refined or handed on).
TEST_F(ParseRunTest, StagedAndComboAgentsChangeStageInTheLoop) {
  struct Case {
    const char* agent;
    std::vector<AgentStage> stages;
  };
  // CoarseFine is given no stages and divides the run by itself. The other two get 6 + 6, which
  // has to equal the 12 episodes asked for below; only combo names an agent for each stage.
  for (const Case& c : {Case{"CoarseFine", {}},
                        Case{"Adaptive", {{"", 6}, {"", 6}}},
                        Case{"combo", {{"Qlearning", 6}, {"sarsa", 6}}}}) {
    const std::string name = std::string("s") + c.agent;
    ParseOptions o = options(12, name);
    o.learner.agentType = c.agent;
    o.learner.stages = c.stages;
    ParseRun run(o, kernel_);
    run.setUp();
    run.run();
    // Listed without calling writeResults(), so the value maps found here were saved while the run
    // was learning.
    const std::set<std::string> files = suffixes(name);
    const auto has = [&](const std::string& tag) {
      return std::any_of(files.begin(), files.end(), [&](const std::string& f) {
        // The underscore after the tag ends the stage number, so looking for "before_1" would not
        // also find "before_10".
        return f.rfind("_" + tag + "_", 0) == 0;
      });
    };
    EXPECT_TRUE(has("before_0")) << c.agent;
    EXPECT_TRUE(has("after_0")) << c.agent;
    EXPECT_FALSE(has("after_1")) << c.agent << ": no stage after the last";
    // The count runs on across the stages: two stages of 6 give 12, not 6 from the last one.
    EXPECT_EQ(run.learning().episodes, 12);
  }
}

TEST_F(ParseRunTest, ThreadSignalsEveryEpisodeThenEndsOnce) {
  ParseRun run(options(9), kernel_);
  run.setUp();
  RLThread thread(run);
  // Guards the list and the counters, because the connected functions run on the thread that emits
  // the signal, not on the test's.
  std::mutex m;
  std::vector<int> episodes;
  int returns = 0, images = 0, bests = 0, ends = 0;
  // Takes the lock itself, so it must not be called with `m` already held: a std::mutex can't be
  // locked twice by one thread.
  const auto count = [&](int& n) {
    std::lock_guard l(m);
    ++n;
  };
  // The thread object belongs to the thread that made it, so the default connection would queue
  // signals emitted from the running thread. This test runs no event loop to deliver them while it
  // waits, and the counts would stay at zero.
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
      &thread, &RLThread::sigReturns, &thread, [&](double, double) { count(returns); }, direct);
  QObject::connect(
      &thread,
      &RLThread::sigNewImage,
      &thread,
      [&](const QString& view, const QString&) {
        EXPECT_EQ(view, "segmentation");
        count(images);
      },
      direct);
  QObject::connect(
      &thread, &RLThread::sigUpdateBest, &thread, [&](double) { count(bests); }, direct);
  QObject::connect(
      &thread, &RLThread::sigEnd, &thread, [&] { count(ends); }, direct);
  thread.start();
  // Waits for at most a minute. Once it returns true the thread has finished, so the results below
  // can be read without the lock.
  ASSERT_TRUE(thread.wait(60000));
  EXPECT_EQ(episodes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(returns, 9);
  EXPECT_EQ(ends, 1);
  EXPECT_GE(images, 1);
  // A picture and a new best come in pairs: neither signal is sent without the other over the
  // whole run.
  EXPECT_EQ(images, bests);
  EXPECT_TRUE(thread.failure().empty());
  EXPECT_TRUE(run.hasBest());
}

TEST_F(ParseRunTest, ASetUpFailureNamesItsCause) {
  ParseOptions image = options(5);
  image.image = path("missing.png");
  EXPECT_THROW(ParseRun(image, kernel_).setUp(), ImageReadError);
  ParseOptions o = options(5);
  o.grammar = path("missing.xml");
  // Written out instead of using EXPECT_THROW because the text has to be checked too: it must
  // contain the path of the grammar that is missing. The failure line is reached only when nothing
  // is thrown.
  try {
    ParseRun(o, kernel_).setUp();
    ADD_FAILURE() << "a missing grammar was accepted";
  } catch (const SetupError& e) {
    EXPECT_NE(std::string(e.what()).find(o.grammar), std::string::npos) << e.what();
  }
  // Skipping setUp() is refused with an exception, so run() can't start on a run that has not been
  // prepared.
  ParseRun not_set_up(options(5), kernel_);
  EXPECT_THROW(not_set_up.run(), SetupError);
}

// A constraint is met when a terminal shape of its class lies within the tolerance of its box:
// the boxes of the default facade's own leaves are met, the same boxes moved or given another
// class are not, and without a best parse none is.
TEST(UnmetConstraints, AreThoseNoLeafOfTheirClassMeets) {
  Kernel2D kernel;
  {
    const test::LogCapture quiet;
    kernel.setGrammar("grammars/four_color.xml");
  }
  // Builds the facade from a fixed sequence, with no learning, at 480 wide and 360 high. These
  // sizes return below in the flip of the boxes and in the image scale.
  kernel.driver().derive(
      kernel.derivation(), test::defaultFacadeSequence(), 480, 360, kernel.grammar());
  const Shape2D& facade = kernel.derivation();
  std::vector<ConstraintBox> own;
  for (const ShapeNode& leaf : facade.leaves()) {
    const Scope2D& s = leaf.data().scope;
    own.push_back({leaf.data().bs.name,
                   static_cast<int>(std::lround(s.x())),
                   static_cast<int>(std::lround(360 - s.y() - s.height())),
                   static_cast<int>(std::lround(s.width())),
                   static_cast<int>(std::lround(s.height()))});
  }
  // Also rules out an empty list, for which the next check would pass without testing anything.
  ASSERT_EQ(own.size(), 34u);
  const ImageScale kAsIs(cv::Size(480, 360), 0);  // the facade parsed as it is
  EXPECT_TRUE(unmetConstraints(own, &facade, kAsIs).empty());
  // Without a tree the boxes come back complete and in the order given.
  EXPECT_EQ(unmetConstraints(own, nullptr, kAsIs), own);

  const ConstraintBox door = *std::find_if(
      own.begin(), own.end(), [](const ConstraintBox& b) { return b.className == "door"; });
  struct Case {
    const char* name;
    ConstraintBox box;
    bool met;
  };
  // Three pixels off is still met and ten is not, so the tolerance lies between them. "Taller"
  // moves the top up by 10 and adds 10 to the height, which leaves the bottom edge in place: only
  // the top and the height are off. "PastTheImage" starts at column 470 of 480, far from where the
  // door is.
  const std::vector<Case> cases = {
      {"AsIs", door, true},
      {"ThreePixelsOff", {"door", door.x + 3, door.y, door.width, door.height}, true},
      {"TenPixelsRight", {"door", door.x + 10, door.y, door.width, door.height}, false},
      {"Taller", {"door", door.x, door.y - 10, door.width, door.height + 10}, false},
      {"AnotherClass", {"window", door.x, door.y, door.width, door.height}, false},
      {"PastTheImage", {"door", 470, door.y, door.width, door.height}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each box is passed alone, so an empty result means that this very box was met.
    EXPECT_EQ(unmetConstraints({c.box}, &facade, kAsIs).empty(), c.met);
  }
}

}  // namespace
}  // namespace lintra
