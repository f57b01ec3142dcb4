// Inputs built to exhaust the machine: each must be refused quickly with a message naming it.

#include <gtest/gtest.h>
#include <pthread.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "fuzz/harness.h"
#include "grammar/grammar2d.h"
#include "grammar/grammar_limits.h"
#include "support/log_capture.h"

namespace lintra::fuzz {
namespace {

// Runs `body` on a thread with a small stack, so that unbounded recursion shows as a crash here
// rather than only with inputs of hundreds of megabytes.
void onSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto call = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A forest file whose single tree is a chain of `length` test nodes, far below its depth.
std::string chainForest(int length) {
  std::ostringstream out;
  out << "depth, nb of trees, size of the patches and nb of classes:\n3 1 1 0 255 2\n\n"
      << "Occurence of each label during training\n1 1 \n\n"
      << "Tree : depth 3, 2 labels, patch size 1 0 255\n"
      << length + 1 << " Nodes :\n";
  for (int i = 0; i < length; ++i) out << i << " S 3 0 255 0 0 10 0 \n";
  out << length << " L 1 1 \nEdges :\n";
  for (int i = 0; i < length; ++i) out << i << " " << i + 1 << " 1\n";
  return out.str();
}

TEST(ReaderLimits, ForestDeeperThanItsDepthIsRefusedWithoutRecursing) {
  Outcome outcome;
  onSmallStack([&] { outcome = forestFile(chainForest(30000)); });
  EXPECT_FALSE(outcome.accepted);
  EXPECT_NE(outcome.message.find("below the depth 3"), std::string::npos) << outcome.message;
}

class GrammarLimitsTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path) << text;
    return path;
  }
  // Loads and returns what the loader logged.
  std::string load(Grammar2D& grammar, const std::string& path) {
    const test::LogCapture logged;
    grammar.load(path);
    return logged.text();
  }

  QTemporaryDir dir_;
};

TEST_F(GrammarLimitsTest, RuleMultiplyingToBillionsIsSkippedByNameAtOnce) {
  std::string text = "<Grammar>";
  for (const char* v : {"a", "b", "c"}) {
    text += std::string("<NumericalParameter name=\"") + v +
            "\"><Variable step=\"1\">1 1000</Variable><Unit>Absolute</Unit></NumericalParameter>";
  }
  const std::string split = R"(<Split><Shape name="x"/><Shape name="y"/><Shape name="y"/>
      <NumericalParameter name="%"/><Axis>x</Axis></Split>)";
  auto with = [&](const std::string& inner, const char* v) {
    std::string s = split;
    s.replace(s.find("<Shape name=\"x\"/>"), 15, inner);
    s.replace(s.find('%'), 1, v);
    return s;
  };
  text += "<Rule name=\"huge\"><Shape name=\"Axiom\"/>" +
          with(with(with("<Shape name=\"x\"/>", "a"), "b"), "c") + "</Rule>";
  text += "<Rule name=\"small\"><Shape name=\"Axiom\"/>" + with("<Shape name=\"x\"/>", "a") +
          "</Rule></Grammar>";
  Grammar2D grammar;
  const auto start = std::chrono::steady_clock::now();
  const std::string out = load(grammar, write("huge.xml", text));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(out.find("Rule huge expands to 1000000000 variants, more than the limit of 100000"),
            std::string::npos)
      << out;
  EXPECT_EQ(grammar.ruleCount(), 1000u) << "the rule within the limit is kept, expanded";
  std::cout << "refused a rule of 10^9 variants in " << seconds << " s" << std::endl;
}

TEST_F(GrammarLimitsTest, IncludesStopAtTheDepthLimitAndSkipDevices) {
  const int depth = grammarLimits().maxIncludeDepth;
  for (int i = 0; i <= depth + 2; ++i) {
    write("g" + std::to_string(i) + ".xml",
          "<Grammar><Include>g" + std::to_string(i + 1) + ".xml</Include><Rule name=\"r" +
              std::to_string(i) + "\"><Shape name=\"s" + std::to_string(i) +
              "\"/><Tag><Shape name=\"t\"/></Tag></Rule></Grammar>");
  }
  Grammar2D grammar;
  const std::string out = load(grammar, dir_.filePath("g0.xml").toStdString());
  EXPECT_NE(out.find("would be nested deeper than " + std::to_string(depth) + " includes"),
            std::string::npos)
      << out;
  EXPECT_EQ(grammar.ruleCount(), static_cast<std::size_t>(depth + 1));

  Grammar2D devices;
  const std::string device_out =
      load(devices,
           write("dev.xml", "<Grammar><Include>/dev/zero</Include><Include>.</Include></Grammar>"));
  EXPECT_NE(device_out.find("/dev/zero is not a regular file"), std::string::npos) << device_out;
}

}  // namespace
}  // namespace lintra::fuzz
