#include <QCommandLineParser>
#include <QJsonObject>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <sstream>

#include "app/coordinate_lists.h"
#include "app/evaluation.h"
#include "app/kernel_rl.h"
#include "app/parse_run.h"
#include "app/rectification.h"
#include "app/run_summary.h"
#include "cli/cli_common.h"
#include "fuzz/harness.h"
#include "numeric/image_file.h"
#include "script/interpreter.h"

namespace lintra::fuzz {

Outcome cornerList(std::string_view input) {
  Outcome outcome;
  try {
    const Corners corners = parseCorners(std::string(input));
    const cv::Mat source(12, 16, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat out = rectifyImage(source, corners);
    outcome.accepted = !out.empty();
  } catch (const CoordinateListError& e) {
    outcome.message = e.what();
  } catch (const RectificationError& e) {
    outcome.message = e.what();
  }
  return outcome;
}

// One --constraint value a line, each parsed and its class looked up as the command line does.
// An accepted box that is empty or whose far corner wrapped around is a parser fault.
Outcome constraintList(std::string_view input) {
  static const ClassMap classes = {{Color(255, 0, 0), "window"}, {Color(0, 0, 255), "wall"}};
  Outcome outcome;
  try {
    std::istringstream lines{std::string(input)};
    std::string line;
    while (std::getline(lines, line)) {
      const ConstraintBox box = parseConstraint(line);
      if (box.width <= 0 || box.height <= 0 || box.lastX() < box.x || box.lastY() < box.y) {
        std::abort();
      }
      classColor(box.className, classes);
    }
    outcome.accepted = true;
  } catch (const CoordinateListError& e) {
    outcome.message = e.what();
  }
  return outcome;
}

Outcome labelImage(std::string_view input) {
  EvaluationClasses classes;
  classes.names = {"wall", "window", "door"};
  classes.colour_to_class = {{Color(128, 0, 0), 0}, {Color(0, 0, 128), 1}, {Color(128, 128, 0), 2}};
  Outcome outcome;
  static const std::vector<std::string> kExtensions = {"png", "bmp", "tif", "ppm", "pgm", "pfm"};
  const std::string path = writeScratchPicture("labels", input, kExtensions);
  setImagePixelLimit(4'000'000);
  try {
    const LabelImage labels = readLabelImage(path, classes);
    check(labels.classes.type() == CV_32S, "class indexes are ints");
    const auto pixels = static_cast<std::int64_t>(labels.classes.total());
    check(labels.unknownPixels() >= 0 && labels.unknownPixels() <= pixels,
          "unknown pixels are some of the pixels");
    ConfusionMatrix matrix(classes.names);
    matrix.add(labels, labels);
    check(matrix.counted() + matrix.ignored() == pixels, "every pixel is counted or ignored");
    check(matrix.counted() == pixels - labels.unknownPixels(), "class pixels are counted");
    if (const auto accuracy = matrix.pixelAccuracy()) {
      check(*accuracy == 1.0, "a label image agrees with itself");
    }
    outcome.accepted = true;
  } catch (const ImageReadError& e) {
    outcome.message = e.what();
  } catch (const EvaluationError& e) {
    outcome.message = e.what();
  }
  std::filesystem::remove(path);
  return outcome;
}

Outcome runSummary(std::string_view input) {
  const std::string path = writeScratchFile("summary.json", input);
  Outcome outcome;
  const std::optional<RunSummary> summary = readRunSummary(path);
  if (!summary) {
    outcome.message = path + ": not a run summary";
    return outcome;
  }
  const QJsonObject json = summary->toJson();
  const std::optional<RunSummary> again = RunSummary::fromJson(json);
  check(again.has_value(), "a summary read back from its own JSON");
  check(again->toJson() == json, "a summary's JSON survives a round trip");
  outcome.accepted = true;
  return outcome;
}

Outcome optionValues(std::string_view input) {
  QStringList args{"lintra-cli"};
  for (const QString& line : QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()))
                                 .split('\n', Qt::SkipEmptyParts)) {
    args += line.split(' ', Qt::SkipEmptyParts);
  }
  QCommandLineParser parser;
  for (const char* name : {"episodes", "seed", "size", "stages", "search"}) {
    parser.addOption({name, name, "V"});
  }
  cli::addScriptTimeoutOption(parser);
  Outcome outcome;
  if (!parser.parse(args)) {
    outcome.message = parser.errorText().toStdString();
    return outcome;
  }
  try {
    if (parser.isSet("episodes"))
      check(cli::positiveOption(parser, "episodes", "episodes") > 0,
            "a positive option is positive");
    cli::seedOption(parser);
    const double timeout = cli::scriptTimeoutOption(parser);
    check(timeout >= 0.0 && timeout == Interpreter::timeLimit(), "the time limit is set");
    Interpreter::setTimeLimit(0.0);
    if (parser.isSet("size")) {
      const auto size = cli::parseSize(parser.value("size"));
      check(!size || (size->first >= 1 && size->second >= 1), "a size has pixels");
    }
    if (parser.isSet("stages")) {
      for (const AgentStage& stage : parseStages(parser.value("stages").toStdString())) {
        check(stage.episodes > 0, "a stage runs episodes");
        const std::vector<AgentStage> again = parseStages(toString(stage));
        check(again.size() == 1 && again[0] == stage, "a stage reads back from its text");
      }
    }
    if (parser.isSet("search")) searchKindFromName(parser.value("search").toStdString());
    outcome.accepted = true;
  } catch (const cli::CommandFailure& e) {
    outcome.message = e.what();
  } catch (const SetupError& e) {
    outcome.message = e.what();
  }
  return outcome;
}

const std::vector<Target>& appTargets() {
  static const std::vector<Target> all{{"corner_list", cornerList},
                                       {"constraint_list", constraintList},
                                       {"label_image", labelImage},
                                       {"run_summary", runSummary},
                                       {"option_values", optionValues}};
  return all;
}

}  // namespace lintra::fuzz
