#include "cli/cmd_train_gmm.h"

#include <QCommandLineParser>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "reward/reward_error.h"
#include "reward/training.h"
#include "view/kernel2d.h"

namespace lintra::cli {

bool classMapOfGrammar(const std::string& path, ClassMap* classes, std::string* failure) {
  Kernel2D kernel;
  std::string why;
  if (!kernel.setGrammar(path, &why)) {
    *failure = "grammar " + path + " " + why;
    return false;
  }
  *classes = kernel.grammar().classMap();
  if (classes->empty()) {
    *failure = "grammar " + path + " has no terminal class with a colour";
    return false;
  }
  return true;
}

namespace {

bool readInt(const QCommandLineParser& parser, const char* name, int* value, std::string* failure) {
  if (!parser.isSet(name)) return true;
  bool ok = false;
  const int v = parser.value(name).toInt(&ok);
  if (!ok) {
    *failure =
        std::string("--") + name + " " + parser.value(name).toStdString() + " is not an integer";
    return false;
  }
  *value = v;
  return true;
}

}  // namespace

int runTrainModel(const QStringList& args, bool forest) {
  const std::string command = forest ? "lintra-cli train-forest" : "lintra-cli train-gmm";
  QCommandLineParser parser;
  parser.setApplicationDescription(
      forest ? "Grows a randomized forest over image patches centred on labelled pixels and "
               "writes the forest file the \"rf\" reward reads."
             : "Learns a mixture of three colour Gaussians per class and writes the model file "
               "(with class names) the \"gmm\" reward reads.");
  parser.addHelpOption();
  parser.addOptions({
      {"images", "Folder of photographs.", "DIR"},
      {"labels", "Folder of label images of the same names, painted in class colours.", "DIR"},
      {"grammar", "Grammar whose classes are learnt.", "G", "grammars/four_color.xml"},
      {"out", "Model file to write.", "F"},
      {"stride", "Sample every S-th pixel in x and y.", "S", forest ? "4" : "2"},
      {"seed", "Seed of the random generator (default: the time).", "S"},
  });
  if (forest) {
    parser.addOptions({{"trees", "Number of trees.", "N", "10"},
                       {"depth", "Tests per tree.", "D", "10"},
                       {"patch", "Patch side in pixels.", "SIDE", "15"}});
  } else {
    parser.addOption({"max-samples", "Colours kept per class (evenly thinned).", "M", "50000"});
  }
  if (!parser.parse(args)) {
    std::cerr << command << ": " << parser.errorText().toStdString() << "\n";
    return kExitUsage;
  }
  if (parser.isSet("help")) {
    std::cout << parser.helpText().toStdString();
    return kExitOk;
  }
  for (const char* needed : {"images", "labels", "out"}) {
    if (!parser.isSet(needed)) {
      std::cerr << command << ": --" << needed << " is required (see --help)\n";
      return kExitUsage;
    }
  }
  TrainingOptions options;
  int seed = static_cast<int>(std::time(nullptr));
  std::string failure;
  if (!readInt(parser, "stride", &options.stride, &failure) ||
      !readInt(parser, "seed", &seed, &failure) ||
      (forest && (!readInt(parser, "trees", &options.trees, &failure) ||
                  !readInt(parser, "depth", &options.depth, &failure) ||
                  !readInt(parser, "patch", &options.patch_side, &failure))) ||
      (!forest && !readInt(parser, "max-samples", &options.max_samples_per_class, &failure))) {
    std::cerr << command << ": " << failure << "\n";
    return kExitUsage;
  }
  if (const std::string invalid = options.validate(); !invalid.empty()) {
    std::cerr << command << ": " << invalid << "\n";
    return kExitUsage;
  }
  std::srand(static_cast<unsigned int>(seed));

  ClassMap classes;
  if (!classMapOfGrammar(parser.value("grammar").toStdString(), &classes, &failure)) {
    std::cerr << command << ": " << failure << "\n";
    return kExitFailure;
  }
  const std::string out = parser.value("out").toStdString();
  try {
    const auto images = findLabelledImages(parser.value("images").toStdString(),
                                           parser.value("labels").toStdString());
    std::cout << "Training on " << images.size() << " labelled images, classes:";
    for (const auto& [label, name] : namesOf(classes)) std::cout << " " << name;
    std::cout << std::endl;
    const auto progress = [](int done, int total) {
      std::cout << "image " << done << "/" << total << std::endl;
    };
    TrainingSummary summary;
    const std::filesystem::path parent = std::filesystem::path(out).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    if (forest) {
      trainForest(images, classes, options, &summary, progress).saveAs(out);
    } else {
      trainGmm(images, classes, options, &summary, progress).saveWithNames(out, namesOf(classes));
    }
    std::cout << "Summary: " << summary.num_images << " images, " << summary.unknown_pixels
              << " sampled label pixels of no class ignored, " << summary.seconds << " s\n";
    for (const auto& [name, n] : summary.samples)
      std::cout << "  " << name << ": " << n << " samples\n";
    std::cout << "Wrote " << out << std::endl;
  } catch (const RewardError& e) {
    std::cerr << command << ": " << e.what() << "\n";
    return kExitFailure;
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << command << ": " << e.what() << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

int runTrainGmm(const QStringList& args) { return runTrainModel(args, /*forest=*/false); }

}  // namespace lintra::cli
