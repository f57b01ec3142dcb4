#include "fuzz/harness.h"

#include <unistd.h>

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
#include "grammar/rule2d.h"
#include "grammar/shape2d.h"
#include "grammar/xml_reader2d.h"
#include "numeric/array.h"
#include "reward/gmm_classifier.h"
#include "reward/randomized_forest.h"
#include "reward/reward_error.h"

namespace lintra::fuzz {
namespace {

// Consistency failures abort, so that libFuzzer keeps the input as a crash.
void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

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
    for (int y = 0; y < image.rows; y += 3) {
      for (int x = 0; x < image.cols; x += 4) {
        forest.classify(Patch(x, y, forest.patchSize(), image));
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

Outcome grammarXml(std::string_view input) {
  Outcome outcome;
  if (input.find("Expression") != std::string_view::npos ||
      input.find("Condition") != std::string_view::npos) {
    outcome.message = "skipped: holds Python code";
    return outcome;
  }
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
  for (const Rule2D& rule : reader.rules()) {
    if (rule.variantCount() <= grammarLimits().maxVariantsPerRule) rule.expand(variants);
  }
  BasicShapeSet shapes;
  for (const Rule2D& variant : variants) variant.collectShapes(shapes);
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
