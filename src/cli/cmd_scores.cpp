#include "cli/cmd_scores.h"

#include <QCommandLineParser>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "cli/cmd_train_gmm.h"
#include "cli/commands.h"
#include "numeric/image_convert.h"
#include "reward/reward_error.h"
#include "reward/reward_factory.h"

namespace lintra::cli {

namespace {

void writePicture(const cv::Mat& picture, const std::string& file) {
  if (!cv::imwrite(file, picture)) throw RewardError("cannot write " + file);
}

}  // namespace

int runScores(const QStringList& args) {
  const std::string command = "lintra-cli scores";
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Builds a reward and writes its per-pixel class scores: P_classification.png (each pixel in "
      "the colour of its best class) and P_probas_<class>.png (each score map in rainbow colours, "
      "high red, low blue). Prints the mean score of every class.");
  parser.addHelpOption();
  parser.addOptions({
      {"image", "Image to score.", "IMG"},
      {"grammar", "Grammar whose classes are scored.", "G", "grammars/four_color.xml"},
      {"reward", "Reward kind: gmm, rf, simple, depth, hue or custom.", "KIND"},
      {"model",
       "GMM model or example label image, forest file, depth map, or custom score prefix.",
       "F"},
      {"out", "Output prefix P.", "P"},
  });
  if (!parser.parse(args)) {
    std::cerr << command << ": " << parser.errorText().toStdString() << "\n";
    return kExitUsage;
  }
  if (parser.isSet("help")) {
    std::cout << parser.helpText().toStdString();
    return kExitOk;
  }
  for (const char* needed : {"image", "reward", "out"}) {
    if (!parser.isSet(needed)) {
      std::cerr << command << ": --" << needed << " is required (see --help)\n";
      return kExitUsage;
    }
  }
  const std::string kind = parser.value("reward").toStdString();
  bool known = false;
  for (const std::string& k : rewardKinds()) known = known || k == kind;
  if (!known) {
    std::cerr << command << ": --reward " << kind
              << " is not one of gmm, rf, simple, depth, hue, custom\n";
    return kExitUsage;
  }
  const bool needs_model = kind == "gmm" || kind == "rf" || kind == "depth" || kind == "custom";
  if (needs_model && !parser.isSet("model")) {
    std::cerr << command << ": the " << kind << " reward needs --model (see --help)\n";
    return kExitUsage;
  }
  ClassMap classes;
  std::string failure;
  if (!classMapOfGrammar(parser.value("grammar").toStdString(), &classes, &failure)) {
    std::cerr << command << ": " << failure << "\n";
    return kExitFailure;
  }
  const std::string prefix = parser.value("out").toStdString();
  try {
    const std::filesystem::path parent = std::filesystem::path(prefix).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    const RewardSettings settings{
        parser.value("image").toStdString(), parser.value("model").toStdString(), prefix};
    const std::unique_ptr<IReward> reward = makeReward(kind, settings, classes);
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
  } catch (const RewardError& e) {
    std::cerr << command << ": " << e.what() << "\n";
    return kExitFailure;
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << command << ": " << e.what() << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace lintra::cli
