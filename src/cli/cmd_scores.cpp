#include "cli/cmd_scores.h"

#include <QCommandLineParser>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_common.h"
#include "numeric/atomic_file.h"
#include "numeric/image_convert.h"
#include "numeric/image_file.h"
#include "reward/reward_error.h"
#include "reward/reward_factory.h"

namespace lintra::cli {

namespace fs = std::filesystem;

namespace {

void writePicture(const cv::Mat& picture, const std::string& file) {
  try {
    writeImageAtomically(file, picture);
  } catch (const FileWriteError& e) {
    throw RewardError(e.what());
  }
}

// The class pictures of one image's reward under the settings' prefix.
void writeScores(const std::string& kind, const RewardSettings& settings, const ClassMap& classes) {
  const std::string& prefix = settings.prefix;
  const std::unique_ptr<IReward> reward = makeReward(kind, settings, classes);
  if (!reward->classPriors().empty()) {
    std::cout << "Class priors (" << toString(settings.priors) << "):";
    for (const auto& [name, p] : reward->classPriors()) std::cout << " " << name << " " << p;
    std::cout << "\n";
  }
  writePicture(matFromArray(Array<double>(reward->classificationImage()), CV_8U),
               prefix + "_classification.png");
  std::cout << "Mean score per class (" << reward->width() << "x" << reward->height()
            << " pixels):\n";
  for (const auto& [name, map] : reward->scores()) {
    writePicture(matFromArray(rainbow(map), CV_8U), prefix + "_probas_" + name + ".png");
    std::cout << "  " << name << " " << (map.empty() ? 0.0 : map.sum() / map.size()) << "\n";
  }
  std::cout << "Wrote " << prefix << "_classification.png and " << reward->scores().size()
            << " score maps" << std::endl;
}

}  // namespace

int runScores(const QStringList& args) {
  Subcommand cmd(
      "scores",
      "Builds a reward and writes its per-pixel class scores: P_classification.png (each pixel in "
      "the colour of its best class) and P_probas_<class>.png (each score map in rainbow colours, "
      "high red, low blue). Prints the mean score of every class.");
  QCommandLineParser& parser = cmd.parser();
  parser.addOption({"image",
                    "Image to score, or a folder of them (as batch lists it; --out is then the "
                    "output folder and each image's files are DIR/<stem>_*).",
                    "IMG|DIR"});
  addGrammarOption(parser, "Grammar whose classes are scored");
  addRewardOptions(parser, /*examples=*/false);
  addOutOption(parser);
  if (const auto status = cmd.parse(args)) return *status;
  if (const std::string needed = cmd.missing({"image", "reward", "out"}); !needed.empty()) {
    return cmd.usage("--" + needed + " is required (see --help)");
  }
  const std::string kind = cmd.value("reward");
  if (const std::string problem = rewardKindProblem(kind); !problem.empty()) {
    return cmd.fail(problem);
  }
  if (const std::string problem = unreadModelProblem(parser, kind); !problem.empty()) {
    return cmd.usage(problem);
  }
  if (rewardKindReadsModel(kind) && !parser.isSet("model")) {
    return cmd.fail("--reward " + kind + " needs --model F");
  }
  if (const std::string problem = priorsProblem(parser); !problem.empty()) {
    return cmd.usage(problem);
  }
  const fs::path image = cmd.value("image");
  const std::string out = cmd.value("out");
  try {
    const ClassMap classes = classMapOfGrammar(cmd.value("grammar"));
    // A folder is scored image by image as batch parses it: DIR/<stem>_* for each.
    std::vector<std::pair<std::string, std::string>> work;  // image, prefix
    if (fs::is_directory(image)) {
      const std::vector<fs::path> images = listImages(image, sameFolder(image, out));
      if (images.empty()) throw CommandFailure("--image " + image.string() + " holds no image");
      const std::vector<std::string> names = prefixNames(images);
      for (std::size_t i = 0; i < images.size(); ++i) {
        work.emplace_back(images[i].string(), (fs::path(out) / names[i]).string());
      }
      makeOutputFolder((fs::path(out) / "").string());
    } else {
      work.emplace_back(image.string(), out);
      makeOutputFolder(out);
    }
    for (const auto& [file, prefix] : work) {
      if (work.size() > 1) std::cout << file << ":\n";
      writeScores(
          kind, {file, parser.value("model").toStdString(), prefix, priorsOption(parser)}, classes);
    }
  } catch (const CommandFailure& e) {
    return cmd.fail(e.what());
  } catch (const RewardError& e) {
    return cmd.fail(e.what());
  } catch (const ImageReadError& e) {
    return cmd.fail(e.what());
  }
  return kExitOk;
}

}  // namespace lintra::cli
