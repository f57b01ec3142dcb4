// The one line lintra-cli prints for an exception: its message, or, for an exception that has
// none of its own, its type named as an internal error of the command.
#include <gtest/gtest.h>

#include <QStringList>
#include <exception>
#include <functional>
#include <new>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "numeric/image_file.h"
#include "script/script_error.h"

namespace lintra::test {

// An exception type of the program's own whose what() is empty.
struct SilentError : std::exception {
  const char* what() const noexcept override { return ""; }
};

struct ErrorTextCase {
  const char* name;
  std::function<void()> raise;
  std::string text;
};

void PrintTo(const ErrorTextCase& c, std::ostream* os) { *os << c.name; }

class CliErrorText : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(CliErrorText, IsTheMessageOrNamesTheType) {
  const ErrorTextCase& c = GetParam();
  try {
    c.raise();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::exception& e) {
    EXPECT_EQ(cli::errorText(e, "derive"), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions,
    CliErrorText,
    testing::Values(
        ErrorTextCase{"Message",
                      [] { throw std::invalid_argument("--alpha 2 is not between 0 and 1"); },
                      "--alpha 2 is not between 0 and 1"},
        ErrorTextCase{"Generic",
                      [] { throw std::exception(); },
                      "internal error in derive (std::exception without a message)"},
        ErrorTextCase{"EmptyMessage",
                      [] { throw std::runtime_error(""); },
                      "internal error in derive (std::runtime_error without a message)"},
        ErrorTextCase{"OwnTypeWithoutText",
                      [] { throw SilentError(); },
                      "internal error in derive (lintra::test::SilentError without a message)"},
        // The log has shown the traceback and the code: one line is left.
        ErrorTextCase{"Script",
                      [] {
                        throw ScriptTimeout(
                            "Python script ran longer than the limit of 2 s\nCode:\n<\nx\n>");
                      },
                      "Python script ran longer than the limit of 2 s (the script is printed "
                      "above)"},
        ErrorTextCase{"OutOfMemory", [] { throw std::bad_alloc(); }, kOutOfMemoryMessage},
        ErrorTextCase{"OpenCvOutOfMemory",
                      [] {
                        throw cv::Exception(
                            cv::Error::StsNoMem, "Failed to allocate", "f", "alloc.cpp", 73);
                      },
                      kOutOfMemoryMessage},
        ErrorTextCase{"OtherOpenCvError",
                      [] { throw cv::Exception(cv::Error::StsBadArg, "bad", "f", "file.cpp", 1); },
                      cv::Exception(cv::Error::StsBadArg, "bad", "f", "file.cpp", 1).what()}),
    [](const testing::TestParamInfo<ErrorTextCase>& info) { return std::string(info.param.name); });

// The dispatcher is the last stop: what a command lets through is printed on one line of its own
// and the run fails, whatever was thrown.
struct EscapeCase {
  const char* name;
  std::function<int(const QStringList&)> run;
  int status;
  std::string line;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class CliDispatch : public testing::TestWithParam<EscapeCase> {};

TEST_P(CliDispatch, PrintsOneLineNamingTheCommand) {
  const EscapeCase& c = GetParam();
  testing::internal::CaptureStderr();
  const int status = cli::runCommand({"scores", "a test command", c.run}, {"lintra-cli scores"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    CliDispatch,
    testing::Values(
        EscapeCase{"Returns", [](const QStringList&) { return cli::kExitUsage; }, 2, ""},
        EscapeCase{
            "Message",
            [](const QStringList&) -> int { throw std::runtime_error("/x.png: no such file"); },
            1,
            "lintra-cli scores: /x.png: no such file\n"},
        EscapeCase{"Generic",
                   [](const QStringList&) -> int { throw std::exception(); },
                   1,
                   "lintra-cli scores: internal error in scores (std::exception without a "
                   "message)\n"},
        EscapeCase{"NoStdException",
                   [](const QStringList&) -> int { throw 42; },
                   1,
                   "lintra-cli scores: internal error in scores (an exception that is no "
                   "std::exception)\n"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Which command lines go to the program with the network library.
TEST(NetworkHandOver, TakesTrainCnnAndTheCnnRewardOnly) {
  const struct {
    QStringList args;
    bool network;
  } cases[] = {
      {{"lintra-cli", "train-cnn", "--help"}, true},
      {{"lintra-cli", "parse", "--reward", "cnn", "--model", "m.pt"}, true},
      {{"lintra-cli", "batch", "--reward=cnn"}, true},
      {{"lintra-cli", "parse", "--reward", "gmm", "--out", "cnn"}, false},
      {{"lintra-cli", "parse", "--reward"}, false},
      {{"lintra-cli", "evaluate", "--pred", "train-cnn"}, false},
      {{"lintra-cli"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::needsNetwork(c.args), c.network) << c.args.join(' ').toStdString();
  }
}

}  // namespace lintra::test
