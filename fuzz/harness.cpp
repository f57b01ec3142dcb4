#include "fuzz/harness.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <stdexcept>

#include "grammar/driver2d.h"
#include "grammar/grammar_limits.h"
#include "grammar/python_wrap2d.h"
#include "grammar/rule2d.h"
#include "grammar/shape2d.h"
#include "grammar/xml_reader2d.h"
#include "numeric/array.h"
#include "numeric/image_file.h"
#include "reward/depth_reward.h"
#include "reward/gmm_classifier.h"
#include "reward/randomized_forest.h"
#include "reward/reward_error.h"
#include "script/interpreter.h"

namespace lintra::fuzz {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

std::string writeScratchPicture(const std::string& stem,
                                std::string_view input,
                                const std::vector<std::string>& extensions) {
  const auto pick = static_cast<unsigned char>(input.empty() ? 0 : input[0]);
  return writeScratchFile(stem + "." + extensions[pick % extensions.size()],
                          input.empty() ? input : input.substr(1));
}

namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
    if (base == nullptr) base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = std::string(base) + "/lintra-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

const std::string& scratchFolder() {
  static const ScratchFolder folder;
  return folder.path();
}

std::string writeScratchFile(const std::string& name, std::string_view bytes) {
  const std::string path = scratchFolder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  check(static_cast<bool>(out), "scratch file written");
  return path;
}

Outcome textMatrix(std::string_view input) {
  const std::string text(input);
  Outcome outcome;
  try {
    std::istringstream in(text);
    const Array<double> m = readText(in, "fuzz.txt");
    check(m.numDimensions() == 2 && m.size() > 0, "a read matrix has rows and columns");
    // What the program writes it must read back, with the same shape.
    std::ostringstream out;
    writeText(out, m);
    std::istringstream again(out.str());
    const Array<double> back = readText(again, "again.txt");
    check(back.dimension(0) == m.dimension(0) && back.dimension(1) == m.dimension(1),
          "a written matrix reads back with its shape");
    outcome.accepted = true;
  } catch (const ArrayFileError& e) {
    outcome.message = e.what();
  }
  try {
    std::istringstream in(text);
    const Array<unsigned char> chars = readTextChars(in, "fuzz.txt");
    check(chars.size() > 0, "a read character matrix is not empty");
  } catch (const ArrayFileError&) {
  }
  return outcome;
}

Outcome gmmModel(std::string_view input) {
  Outcome outcome;
  const std::string path = writeScratchFile("model.txt", input);
  const std::string again = scratchFolder() + "/model_again.txt";
  const cv::Vec3d probes[] = {{0, 0, 0}, {128, 64, 200}, {255, 255, 255}};
  try {
    GMMClassifier gmm(3, 2);
    gmm.load(path);
    for (const cv::Vec3d& x : probes) gmm.classify(x);
    gmm.save(again);
    GMMClassifier reread(1, 1);
    reread.load(again);
    check(reread.models().size() == gmm.models().size(), "a saved model reads back");
    check(reread.classFrequencies() == gmm.classFrequencies(),
          "saved class frequencies read back exactly");
    outcome.accepted = true;
  } catch (const RewardError& e) {
    outcome.message = e.what();
  }
  try {
    const std::map<std::string, int> labels{{"wall", 0}, {"window", 1}, {"door", 2}};
    GMMClassifier gmm(3, 2);
    gmm.loadWithNames(path, labels);
    for (const cv::Vec3d& x : probes) gmm.classify(x);
  } catch (const RewardError&) {
  }
  return outcome;
}

Outcome forestFile(std::string_view input) {
  Outcome outcome;
  const std::string path = writeScratchFile("forest.rf", input);
  try {
    RandomizedForest forest(2, 1, 3, 2, 5, 0.0, 255.0);
    forest.load(path);
    cv::Mat image(7, 9, CV_8UC3, cv::Scalar(10, 120, 240));
    // The forest counts components; the patch side follows from them as RFReward takes it.
    const auto side = static_cast<unsigned int>(
        std::lround(std::sqrt(static_cast<double>(forest.patchSize()) / image.channels())));
    for (int y = 0; y < image.rows; y += 3) {
      for (int x = 0; x < image.cols; x += 4) {
        forest.classify(Patch(x, y, std::max(1u, side), image));
      }
    }
    const std::string again = scratchFolder() + "/forest_again.rf";
    forest.saveAs(again);
    RandomizedForest reread(1, 0, 1, 1, 1, 0.0, 255.0);
    reread.load(again);
    check(reread.numTrees() == forest.numTrees(), "a saved forest reads back");
    outcome.accepted = true;
  } catch (const RewardError& e) {
    outcome.message = e.what();
  }
  return outcome;
}

namespace {

// Grammar code the harness lets run: arithmetic, comparisons and control flow over the bound
// names. Imports, attribute tricks, file access and big literals are left out: a fuzzer must
// not write files or exhaust memory through Python, only reach the program's handling of
// scripts. Endless loops are in: the harness's time limit stops them.
bool isHarmlessScript(std::string_view input) {
  static const char* const kRefused[] = {
      "import", "open", "exec",   "eval",       "compile",   "__",      "globals",
      "locals", "vars", "input",  "getattr",    "setattr",   "delattr", "breakpoint",
      "help",   "exit", "quit",   "memoryview", "bytearray", "range",   "**",
      "<<",     "*=",   "lambda", "yield",      "async",     "await"};
  for (const char* word : kRefused) {
    if (input.find(word) != std::string_view::npos) return false;
  }
  int digits = 0;
  for (const char c : input) {
    digits = std::isdigit(static_cast<unsigned char>(c)) ? digits + 1 : 0;
    if (digits > 6) return false;
  }
  return true;
}

// Applies, to every leaf of a 64 x 48 canvas that has rules, one of them (picked by `pick`,
// round robin), depth first as the learner derives, for at most kSteps applications; then the
// tree is copied and both are dropped. Script errors end the derivation as they end a step.
void deriveSome(std::vector<Rule2D>& variants, unsigned pick) {
  constexpr int kSteps = 2000;
  std::map<std::int32_t, std::vector<std::size_t>> rules_of;
  for (std::size_t i = 0; i < variants.size(); ++i) rules_of[variants[i].lhs()].push_back(i);
  Shape2D derivation(AtomicShape2D(Shape2D::imageSymbol(), Scope2D(0, 0, 64, 48), -1, -1));
  int steps = 0;
  try {
    for (auto leaf = derivation.leafBegin(); leaf != derivation.leafEnd() && steps < kSteps;
         ++leaf) {
      const auto it = rules_of.find(leaf->data().bs.id);
      if (it == rules_of.end()) continue;
      Rule2D& rule = variants[it->second[pick++ % it->second.size()]];
      if (rule.containsScript()) bindLeaf(*leaf);
      rule.apply(*leaf);
      ++steps;
    }
  } catch (const ScriptError&) {
  } catch (const std::out_of_range&) {
    // A script's value that does not fit an integer (a tag).
  }
  unbindLeaf();
  const Shape2D copy = derivation;
  check(copy.leafCount() == derivation.leafCount(), "a copied derivation has the same leaves");
}

}  // namespace

Outcome grammarXml(std::string_view input) {
  Outcome outcome;
  const bool scripted = input.find("Expression") != std::string_view::npos ||
                        input.find("Condition") != std::string_view::npos;
  if (scripted && !isHarmlessScript(input)) {
    outcome.message = "skipped: holds Python code the harness does not run";
    return outcome;
  }
  // Harness-side: a script of the input that loops is stopped, not reported as a hang.
  struct TimeLimit {
    TimeLimit() { Interpreter::setTimeLimit(0.05); }
    ~TimeLimit() { Interpreter::setTimeLimit(0.0); }
  } const limit;
  static const char* const kNames[] = {"main.xml", "a.xml", "b.xml", "c.xml"};
  constexpr std::string_view kSeparator = "\n%%%\n";
  std::size_t start = 0;
  for (const char* name : kNames) {
    if (start == std::string_view::npos) {
      std::filesystem::remove(scratchFolder() + "/" + name);  // no stale file from an earlier input
      continue;
    }
    const std::size_t end = input.find(kSeparator, start);
    writeScratchFile(name, input.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? end : end + kSeparator.size();
  }
  XmlReader2D reader;
  reader.setIncludePrefix(scratchFolder() + "/");
  outcome.accepted = reader.readFile(scratchFolder() + "/main.xml");
  outcome.message = reader.failure();
  std::vector<Rule2D> variants;
  // As Grammar2D::expandInPlace: counted before it is built.
  unbindLeaf();
  for (const Rule2D& rule : reader.rules()) {
    if (rule.variantCount() <= grammarLimits().maxVariantsPerRule) rule.expand(variants);
  }
  BasicShapeSet shapes;
  for (const Rule2D& variant : variants) variant.collectShapes(shapes);
  if (outcome.accepted) deriveSome(variants, static_cast<unsigned>(input.size()));
  return outcome;
}

Outcome imageFile(std::string_view input) {
  // Every reader's header check is reached.
  static const std::vector<std::string> kExtensions = {
      "png", "jpg", "bmp", "tif", "ppm", "pgm", "pfm", "hdr", "webp", "ras", "pam", "jp2"};
  Outcome outcome;
  const std::string path = writeScratchPicture("image", input, kExtensions);
  // Small enough for the fuzzer's memory limit at any channel depth.
  setImagePixelLimit(4'000'000);
  try {
    for (const int flags : {cv::IMREAD_COLOR, cv::IMREAD_UNCHANGED}) {
      const cv::Mat image = readImageFile(path, flags);
      check(!image.empty(), "a decoded image is not empty");
      check(static_cast<long long>(image.cols) * image.rows <= imagePixelLimit(),
            "a decoded image is within the pixel limit");
    }
    outcome.accepted = true;
  } catch (const ImageReadError& e) {
    outcome.message = e.what();
  }
  std::filesystem::remove(path);
  return outcome;
}

Outcome depthMap(std::string_view input) {
  // The depth reward writes its histograms into the working directory.
  static const bool moved = [] {
    std::filesystem::current_path(scratchFolder());
    return true;
  }();
  (void)moved;
  const std::string path = writeScratchFile("depth.txt", input);
  static const ClassMap classes = {{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  Outcome outcome;
  try {
    const DepthReward reward(path, classes, std::string());  // no prefix: no side files
    check(reward.minimumDepth() <= reward.maximumDepth(), "the depth range is ordered");
    check(reward.lowLevel() >= reward.minimumDepth() - 1e-9 * std::abs(reward.minimumDepth()) &&
              reward.highLevel() <= reward.maximumDepth() + 1e-9 * std::abs(reward.maximumDepth()),
          "characteristic depths lie in the depth range");
    outcome.accepted = true;
  } catch (const RewardError& e) {
    outcome.message = e.what();
  }
  return outcome;
}

namespace {

constexpr const char* kReplayGrammar = R"(<Grammar>
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Shape name="sky"><Color>random</Color></Shape>
  <NumericalParameter name="h"><Variable step="5">5 15</Variable><Unit>Absolute</Unit></NumericalParameter>
  <Rule name="top"><Shape name="Axiom"/>
    <Split><Shape name="body"/><Shape name="sky"/><Shape name="body"/>
      <NumericalParameter name="h"/><Axis>y</Axis><Mode>second</Mode></Split></Rule>
  <Rule name="columns"><Shape name="body"/>
    <Repeat><Shape name="tile"/><NumericalParameter>10a</NumericalParameter><Axis>x</Axis></Repeat></Rule>
  <Rule name="plain"><Shape name="body"/><Tag><Shape name="wall"/></Tag></Rule>
  <Rule name="window"><Shape name="tile"/>
    <Split><Shape name="window"/><Shape name="wall"/><Shape name="wall"/>
      <NumericalParameter>0.5r</NumericalParameter><Axis>x</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="blank"><Shape name="tile"/><Tag><Shape name="wall"/></Tag></Rule>
</Grammar>
)";

void writeReplayFixtures() {
  static const bool written = [] {
    writeScratchFile("grammar.xml", kReplayGrammar);
    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(40, 90, 160));
    check(cv::imwrite(scratchFolder() + "/image.png", image), "replay image written");
    return true;
  }();
  (void)written;
}

}  // namespace

Outcome replayFile(std::string_view input) {
  writeReplayFixtures();
  const std::string path = writeScratchFile("replay.txt", input);
  Outcome outcome;
  try {
    const ReplayFile replay = Driver2D::readReplayFile(path);
    // Only the fixtures: a replay file may name any path, and the device files would not end.
    for (const std::string& p : {replay.image_path, replay.grammar_path}) {
      if (p.rfind(scratchFolder() + "/", 0) != 0 || p.find("..") != std::string::npos) {
        outcome.message = "skipped: names a file outside the scratch folder";
        return outcome;
      }
    }
    Shape2D derivation;
    Driver2D().replay(derivation, path);
    outcome.accepted = true;
  } catch (const SequenceError& e) {
    outcome.message = e.what();
  } catch (const ImageReadError& e) {
    outcome.message = e.what();
  }
  return outcome;
}

const std::vector<Target>& targets() {
  static const std::vector<Target> all{
      {"text_matrix", textMatrix},
      {"gmm_model", gmmModel},
      {"forest_file", forestFile},
      {"grammar_xml", grammarXml},
      {"replay_file", replayFile},
      {"image_file", imageFile},
      {"depth_map", depthMap},
  };
  return all;
}

// Replaced by lintra_fuzz_app_harness (an object library, so its definition always wins) in the
// executables that link the application library.
__attribute__((weak)) const std::vector<Target>& appTargets() {
  static const std::vector<Target> none;
  return none;
}

const Target* findTarget(std::string_view name) {
  for (const auto* list : {&targets(), &appTargets()}) {
    for (const Target& t : *list) {
      if (name == t.name) return &t;
    }
  }
  return nullptr;
}

}  // namespace lintra::fuzz
