// The logging seam: the stream sink's bytes, the writer's formatting, levels, installing sinks
// and the capture the other suites read messages with.
#include "numeric/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace lintra {
namespace {

using test::LogCapture;
using test::LogLine;

struct Message {
  LogLevel level;
  std::string text;
  bool endsLine;
};

struct StreamCase {
  const char* name;
  std::vector<Message> messages;
  std::string out;
  std::string err;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamSinkCases : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamSinkCases, WriteTheTextsAsTheyWerePrinted) {
  const StreamCase& c = GetParam();
  std::ostringstream out, err;
  StreamLogSink sink(out, err);
  for (const Message& m : c.messages) sink.write(m.level, m.text, m.endsLine);
  EXPECT_EQ(out.str(), c.out);
  EXPECT_EQ(err.str(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Log,
    StreamSinkCases,
    ::testing::Values(
        StreamCase{
            "WholeLine", {{LogLevel::kInfo, "Episode 100 : 3", true}}, "Episode 100 : 3\n", ""},
        StreamCase{
            "TitleClosedLater",
            {{LogLevel::kInfo, "KMeans Clustering...", false}, {LogLevel::kInfo, "OK!", true}},
            "KMeans Clustering...OK!\n",
            ""},
        StreamCase{
            "UnclosedTitle", {{LogLevel::kInfo, "Load forest...", false}}, "Load forest...", ""},
        StreamCase{"SeveralLinesInOneMessage",
                   {{LogLevel::kInfo, "\n== REPORT ==\n  2 rules\n", true}},
                   "\n== REPORT ==\n  2 rules\n\n",
                   ""},
        StreamCase{"EmptyLine", {{LogLevel::kInfo, "", true}}, "\n", ""},
        StreamCase{"WarningsAndDebugOnOutput",
                   {{LogLevel::kWarning, "Unexpected Tag Set at line 4", true},
                    {LogLevel::kDebug, "KMeans Clustering...OK!", true}},
                   "Unexpected Tag Set at line 4\nKMeans Clustering...OK!\n",
                   ""},
        StreamCase{"ErrorsOnErrorStream",
                   {{LogLevel::kInfo, "before", true},
                    {LogLevel::kError, "LINTRA_MAX_IMAGE_PIXELS=x is no count", true},
                    {LogLevel::kInfo, "after", true}},
                   "before\nafter\n",
                   "LINTRA_MAX_IMAGE_PIXELS=x is no count\n"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A buffer that counts the flushes reaching it.
class SyncCountingBuffer : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

TEST(Log, StreamSinkFlushesHalfLinesSoTheyShowWhileTheStepRuns) {
  SyncCountingBuffer buffer;
  std::ostream out(&buffer);
  std::ostringstream err;
  StreamLogSink sink(out, err);
  sink.write(LogLevel::kInfo, "Perform EM for GMM...", false);
  EXPECT_EQ(buffer.syncs, 1);
  sink.write(LogLevel::kInfo, "OK!", true);
  EXPECT_EQ(buffer.syncs, 2);
}

// Points a standard stream at a string for the scope.
class StreamRedirect {
 public:
  explicit StreamRedirect(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf()) {
    stream_.rdbuf(buffer_.rdbuf());
  }
  ~StreamRedirect() { stream_.rdbuf(saved_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostream& stream_;
  std::streambuf* saved_;
  std::ostringstream buffer_;
};

TEST(Log, TheDefaultSinkPrintsOnStandardOutputAndErrorsOnStandardError) {
  ASSERT_EQ(currentLogSink(), defaultLogSink());
  const std::string out = [] {
    StreamRedirect redirect(std::cout);
    const StreamRedirect quiet(std::cerr);
    Log(LogLevel::kInfo).partial() << "KMeans Clustering...";
    logInfo("OK!");
    logWarning("Unknown function type, exp assumed");
    logError("not on this stream");
    return redirect.text();
  }();
  EXPECT_EQ(out, "KMeans Clustering...OK!\nUnknown function type, exp assumed\n");
  const std::string err = [] {
    const StreamRedirect quiet(std::cout);
    StreamRedirect redirect(std::cerr);
    logError("LINTRA_MAX_IMAGE_PIXELS=0 is not a positive pixel count");
    logInfo("not on this stream");
    return redirect.text();
  }();
  EXPECT_EQ(err, "LINTRA_MAX_IMAGE_PIXELS=0 is not a positive pixel count\n");
}

TEST(Log, WriterFormatsNumbersAsAStreamDoes) {
  LogCapture log;
  const double g = 0.1 + 0.2;
  Log(LogLevel::kInfo) << "Episode " << 100 << " : " << g;
  Log(LogLevel::kWarning) << "tile size " << 1e-7 << " along " << -2.5f << ' ' << 'x';
  std::ostringstream expected;
  expected << "tile size " << 1e-7 << " along " << -2.5f << ' ' << 'x';
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{LogLevel::kInfo, "Episode 100 : 0.3"},
                                  {LogLevel::kWarning, expected.str()}}));
}

TEST(Log, ConvenienceFunctionsLogAtTheirLevel) {
  const ScopedLogLevel all(LogLevel::kDebug);
  LogCapture log;
  logDebug("d");
  logInfo("i");
  logWarning("w");
  logError("e");
  logMessage(LogLevel::kInfo, "half", false);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{LogLevel::kDebug, "d"},
                                  {LogLevel::kInfo, "i"},
                                  {LogLevel::kWarning, "w"},
                                  {LogLevel::kError, "e"}}));
  EXPECT_EQ(log.text(), "d\ni\nw\ne\nhalf");
}

// Counts how often it is written to a stream.
struct Costly {
  int* insertions;
};

std::ostream& operator<<(std::ostream& os, const Costly& c) {
  ++*c.insertions;
  return os << "costly";
}

TEST(Log, DebugIsDroppedByDefaultWithoutFormattingAndTheMinimumIsRestored) {
  ASSERT_EQ(logLevel(), LogLevel::kInfo);
  EXPECT_FALSE(logEnabled(LogLevel::kDebug));
  EXPECT_TRUE(logEnabled(LogLevel::kInfo));
  int insertions = 0;
  LogCapture log;
  Log(LogLevel::kDebug) << "dropped " << Costly{&insertions};
  EXPECT_EQ(insertions, 0);
  EXPECT_TRUE(log.lines().empty());
  {
    const ScopedLogLevel verbose(LogLevel::kDebug);
    Log(LogLevel::kDebug) << "kept " << Costly{&insertions};
    EXPECT_EQ(insertions, 1);
    EXPECT_EQ(setLogLevel(LogLevel::kError), LogLevel::kDebug);
    logWarning("below errors");
  }
  EXPECT_EQ(logLevel(), LogLevel::kInfo);
  logInfo("again");
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{LogLevel::kDebug, "kept costly"}, {LogLevel::kInfo, "again"}}));
}

TEST(Log, SinksAreInstalledAndPutBackInOrder) {
  const std::shared_ptr<ILogSink> original = currentLogSink();
  std::ostringstream first_out, first_err, second_out, second_err;
  auto first = std::make_shared<StreamLogSink>(first_out, first_err);
  auto second = std::make_shared<StreamLogSink>(second_out, second_err);
  {
    const ScopedLogSink outer(first);
    logInfo("one");
    {
      const ScopedLogSink inner(second);
      EXPECT_EQ(currentLogSink(), second);
      logInfo("two");
    }
    logInfo("three");
    // The null sink stands for the default one; the previous is handed back.
    EXPECT_EQ(setLogSink(nullptr), first);
    EXPECT_EQ(currentLogSink(), defaultLogSink());
    EXPECT_EQ(setLogSink(first), defaultLogSink());
  }
  EXPECT_EQ(currentLogSink(), original);
  EXPECT_EQ(first_out.str(), "one\nthree\n");
  EXPECT_EQ(second_out.str(), "two\n");
}

TEST(Log, CaptureJoinsHalfLinesAtTheirMostSevereLevelAndRestoresTheSink) {
  const std::shared_ptr<ILogSink> before = currentLogSink();
  {
    LogCapture log;
    EXPECT_NE(currentLogSink(), before);
    Log(LogLevel::kInfo).partial() << "Load forest...";
    logWarning("failed");
    Log(LogLevel::kInfo).partial() << "KMeans ";
    Log(LogLevel::kInfo).partial() << "Clustering...";
    logInfo("OK!");
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{{LogLevel::kWarning, "Load forest...failed"},
                                    {LogLevel::kInfo, "KMeans Clustering...OK!"}}));
    EXPECT_EQ(log.texts(LogLevel::kWarning), std::vector<std::string>{"Load forest...failed"});
    EXPECT_EQ(log.text(), "Load forest...failed\nKMeans Clustering...OK!\n");
    log.clear();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_EQ(currentLogSink(), before);
}

TEST(Log, LinesFromManyThreadsArriveWholeOnceEachWhileSinksChange) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  LogCapture log;
  std::ostringstream out, err;
  auto other = std::make_shared<StreamLogSink>(out, err);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Log(LogLevel::kInfo) << "thread " << t << " line " << i;
    });
  }
  for (int i = 0; i < 200; ++i) {
    const ScopedLogSink swap(other);
    std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> received;
  for (const LogLine& line : log.lines()) received.push_back(line.text);
  std::istringstream printed(out.str());
  for (std::string line; std::getline(printed, line);) received.push_back(line);
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
  for (const std::string& text : received) {
    int t = -1, i = -1;
    char rest = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d%c", &t, &i, &rest), 2) << text;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << text;
    ++seen[t][i];
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(seen[t][i], 1) << t << " " << i;
  }
}

}  // namespace
}  // namespace lintra
