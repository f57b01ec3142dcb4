#include "cli/cmd_train_gmm.h"

#include <QCommandLineParser>
#include <iostream>

#include "cli/cli_common.h"
#include "numeric/image_file.h"
#include "numeric/random.h"
#include "reward/reward_error.h"
#include "reward/training.h"

namespace lintra::cli {

namespace {

// Reads a given option or the default its help states, so that help and run cannot disagree.
bool readInt(const QCommandLineParser& parser, const char* name, int* value, std::string* failure) {
  if (parser.value(name).isEmpty()) return true;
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
  Subcommand cmd(
      forest ? "train-forest" : "train-gmm",
      forest ? "Grows a randomized forest over image patches centred on labelled pixels and "
               "writes the forest file the \"rf\" reward reads; its class histogram counts the "
               "labelled pixels of each class, the priors of --priors learnt."
             : "Learns a mixture of three colour Gaussians per class and writes the model file "
               "(with class names) the \"gmm\" reward reads, with the count of labelled pixels "
               "of each class, the priors of --priors learnt.");
  QCommandLineParser& parser = cmd.parser();
  parser.addOptions({
      {"images", "Folder of photographs.", "DIR"},
      {"labels",
       "Folder of label files of the same names: images painted in class colours, label-index "
       "images or text matrices (see --palette).",
       "DIR"},
  });
  addGrammarOption(parser, "Grammar whose classes are learnt");
  addPaletteOptions(parser, "the label files");
  const TrainingOptions defaults;
  parser.addOptions({
      {"out", "Model file to write (a missing folder is created).", "F"},
      {"stride",
       QString("Sample every S-th pixel in x and y (default %1).").arg(defaults.stride),
       "S",
       QString::number(defaults.stride)},
      {"seed", "Seed of the random generator (default: the time).", "S"},
  });
  if (forest) {
    parser.addOptions({{"trees",
                        QString("Number of trees (default %1).").arg(defaults.trees),
                        "N",
                        QString::number(defaults.trees)},
                       {"depth",
                        QString("Tests per tree (default %1).").arg(defaults.depth),
                        "D",
                        QString::number(defaults.depth)},
                       {"patch",
                        QString("Patch side in pixels (default %1).").arg(defaults.patch_side),
                        "SIDE",
                        QString::number(defaults.patch_side)}});
  } else {
    parser.addOption({"max-samples",
                      QString("Colours kept per class, evenly thinned (default %1).")
                          .arg(defaults.max_samples_per_class),
                      "M",
                      QString::number(defaults.max_samples_per_class)});
  }
  if (const auto status = cmd.parse(args)) return *status;
  if (const std::string needed = cmd.missing({"images", "labels", "out"}); !needed.empty()) {
    return cmd.usage("--" + needed + " is required (see --help)");
  }
  TrainingOptions options;
  int seed = static_cast<int>(randomSeedFromTime());
  std::string failure;
  if (!readInt(parser, "stride", &options.stride, &failure) ||
      !readInt(parser, "seed", &seed, &failure) ||
      (forest && (!readInt(parser, "trees", &options.trees, &failure) ||
                  !readInt(parser, "depth", &options.depth, &failure) ||
                  !readInt(parser, "patch", &options.patch_side, &failure))) ||
      (!forest && !readInt(parser, "max-samples", &options.max_samples_per_class, &failure))) {
    return cmd.fail(failure);
  }
  if (const std::string invalid = options.validate(); !invalid.empty()) {
    return cmd.fail(invalid);
  }
  setRandomSeed(static_cast<unsigned>(seed));

  const std::string out = cmd.value("out");
  try {
    Kernel2D kernel;
    const ClassMap classes = classMapOfGrammar(cmd.value("grammar"), &kernel);
    const EvaluationClasses label_classes =
        labelClassesOption(parser, EvaluationClasses::fromGrammar(kernel.grammar()));
    const auto images = findLabelledImages(parser.value("images").toStdString(),
                                           parser.value("labels").toStdString());
    std::cout << "Training on " << images.size() << " labelled images, classes:";
    for (const auto& [label, name] : namesOf(classes)) std::cout << " " << name;
    std::cout << std::endl;
    const auto progress = [](int done, int total) {
      std::cout << "image " << done << "/" << total << std::endl;
    };
    TrainingSummary summary;
    makeOutputFolder(out);
    if (forest) {
      trainForest(images, classes, options, &summary, progress, &label_classes).saveAs(out);
    } else {
      trainGmm(images, classes, options, &summary, progress, &label_classes)
          .saveWithNames(out, namesOf(classes));
    }
    for (const std::string& w : summary.warnings) std::cout << "warning: " << w << "\n";
    std::cout << "Summary: " << summary.num_images << " images, " << summary.unknown_pixels
              << " sampled label pixels of no class ignored, " << summary.seconds << " s\n";
    long labelled = 0;
    for (const auto& [name, n] : summary.pixels) labelled += n;
    // The shares are the learnt priors (--priors learnt), before smoothing.
    for (const auto& [name, n] : summary.samples) {
      const long pixels = summary.pixels.count(name) ? summary.pixels.at(name) : 0;
      std::cout << "  " << name << ": " << n << " samples of " << pixels << " labelled pixels ("
                << (labelled > 0 ? static_cast<double>(pixels) / labelled : 0.0) << " of all)\n";
    }
    std::cout << "Wrote " << out << std::endl;
  } catch (const CommandFailure& e) {
    return cmd.fail(e.what());
  } catch (const RewardError& e) {
    return cmd.fail(e.what());
  } catch (const ImageReadError& e) {
    return cmd.fail(e.what());
  }
  return kExitOk;
}

int runTrainGmm(const QStringList& args) { return runTrainModel(args, /*forest=*/false); }

}  // namespace lintra::cli
