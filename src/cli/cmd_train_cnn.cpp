#include "cli/cmd_train_cnn.h"

#include <QCommandLineParser>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <tuple>

#include "app/evaluation.h"
#include "app/kernel2d.h"
#include "cli/cli_common.h"
#include "cnn/cnn_model.h"
#include "cnn/cnn_training.h"
#include "numeric/atomic_file.h"
#include "numeric/clock.h"
#include "numeric/image_file.h"
#include "reward/reward_error.h"

namespace lintra::cli {

namespace {

double numberOption(const QCommandLineParser& parser, const char* name) {
  bool ok = false;
  const double value = parser.value(name).toDouble(&ok);
  if (!ok) {
    throw CommandFailure(std::string("--") + name + " " + parser.value(name).toStdString() +
                         " is not a number");
  }
  return value;
}

// "dir/net.pt" -> "dir/net": the prefix of the files written beside the model.
std::string stemOf(const std::string& model) {
  const std::filesystem::path p(model);
  return (p.parent_path() / p.stem()).string();
}

// The bar and the epoch lines; stops training at Ctrl-C and writes every new best model.
class TrainingReporter : public CnnTrainingObserver {
 public:
  TrainingReporter(std::string out, int epochs, std::vector<std::string> classes)
      : out_(std::move(out)), epochs_(epochs), classes_(std::move(classes)) {}

  bool onBatch(int epoch, int batch, int batches, double loss) override {
    if (line_.terminal()) {
      const int done = (epoch - 1) * batches + batch;
      const int total = epochs_ * batches;
      const double elapsed = secondsSince(started_);
      const double left = done > 0 ? elapsed * (total - done) / done : 0.0;
      char text[200];
      std::snprintf(text,
                    sizeof text,
                    " epoch %d/%d  batch %d/%d  loss %.4f  best mIoU %.3f  %s left",
                    epoch,
                    epochs_,
                    batch,
                    batches,
                    loss,
                    best_miou_,
                    clockText(left).c_str());
      line_.redraw(ProgressLine::bar(done, total, 24) + text);
    }
    if (InterruptGuard::interrupted()) {
      line_.breakLine();
      std::cout << "Interrupted in epoch " << epoch << ": keeping the best model so far"
                << std::endl;
      return false;
    }
    return true;
  }

  void onEpoch(const CnnEpoch& e, const CnnModel& model) override {
    char text[200];
    std::snprintf(text,
                  sizeof text,
                  "epoch %d/%d  loss %.4f  validation mIoU %.3f  accuracy %.3f  %s%s",
                  e.epoch,
                  epochs_,
                  e.loss,
                  e.validation_miou,
                  e.validation_accuracy,
                  clockText(e.seconds).c_str(),
                  e.best ? "  best" : "");
    // Mean IoU hides which class lags: each class's IoU after it.
    std::string line = text;
    for (size_t c = 0; c < e.validation_iou.size() && c < classes_.size(); ++c) {
      char iou[24] = "-";
      if (!std::isnan(e.validation_iou[c]))
        std::snprintf(iou, sizeof iou, "%.3f", e.validation_iou[c]);
      line += (c == 0 ? "  IoU " : " ") + classes_[c] + " " + iou;
    }
    if (e.best) {
      best_miou_ = e.validation_miou;
      model.save(out_);
    }
    if (line_.terminal()) {
      line_.redraw("", line);
    } else {
      std::cout << line << std::endl;
    }
  }

 private:
  std::string out_;
  int epochs_;
  std::vector<std::string> classes_;
  double best_miou_ = 0.0;
  ProgressLine line_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// An option whose help ends with its default value.
QCommandLineOption defaulted(const QString& name,
                             const QString& help,
                             const QString& value_name,
                             double value) {
  return {
      name, QString("%1 (default %2).").arg(help).arg(value), value_name, QString::number(value)};
}

void writeHistory(const std::vector<CnnEpoch>& history,
                  const std::vector<std::string>& classes,
                  const std::string& prefix) {
  writeFileAtomically(prefix + "_training.csv", [&](std::ostream& out) {
    out << "epoch,loss,validation_miou,validation_accuracy,seconds,best";
    for (const std::string& c : classes) out << ",iou_" << c;
    out << "\n";
    for (const CnnEpoch& e : history) {
      out << e.epoch << "," << e.loss << "," << e.validation_miou << "," << e.validation_accuracy
          << "," << e.seconds << "," << (e.best ? 1 : 0);
      // An empty field for a class neither labelled nor found in the validation images.
      for (size_t c = 0; c < classes.size(); ++c) {
        out << ",";
        if (c < e.validation_iou.size() && !std::isnan(e.validation_iou[c]))
          out << e.validation_iou[c];
      }
      out << "\n";
    }
  });
  writeImageAtomically(prefix + "_training.png", plotTrainingCurves(history));
}

void printCalibration(const CnnCalibration& c, const CnnModelInfo& info) {
  std::cout << "Class offsets:";
  for (size_t k = 0; k < info.classes.size() && k < c.offsets.size(); ++k)
    std::cout << " " << info.classes[k].name << " " << c.offsets[k];
  std::cout << "; mean IoU on " << c.pixels << " validation pixels " << c.before << " -> "
            << c.after << std::endl;
}

// Runs a command's work; bad input or a file that cannot be written ends it as one line.
template <typename Work>
int failingOnBadInput(Subcommand& cmd, Work work) {
  try {
    work();
  } catch (const CommandFailure& e) {
    return cmd.fail(e.what());
  } catch (const CnnModelError& e) {
    return cmd.fail(e.what());
  } catch (const RewardError& e) {
    return cmd.fail(e.what());
  } catch (const EvaluationError& e) {
    return cmd.fail(e.what());
  } catch (const ImageReadError& e) {
    return cmd.fail(e.what());
  } catch (const FileWriteError& e) {
    return cmd.fail(e.what());
  }
  return kExitOk;
}

}  // namespace

int runTrainCnn(const QStringList& args) {
  Subcommand cmd("train-cnn",
                 "Trains a convolutional encoder-decoder (a U-Net) on photographs and their label "
                 "images and writes the network model file the \"cnn\" reward reads, at every new "
                 "best validation mean IoU; then MODEL_training.csv and MODEL_training.png (loss "
                 "and validation curves, MODEL without its extension). Ctrl-C keeps the best "
                 "model so far.");
  QCommandLineParser& parser = cmd.parser();
  const CnnTrainingOptions d;
  parser.addOptions({
      {"images", "Folder of photographs.", "DIR"},
      {"labels",
       "Folder of label images of the same names, in class colours or label indexes.",
       "DIR"},
  });
  addGrammarOption(parser, "Grammar whose terminal classes the network outputs");
  addPaletteOptions(parser, "the label files (training and validation)");
  parser.addOptions({
      {"out", "Network model file to write (a missing folder is created).", "MODEL"},
      defaulted("epochs", "Passes over the training images", "N", d.epochs),
      defaulted("height", "Working height images are resized to, pixels", "H", d.height),
      defaulted("threads", "Torch threads", "T", d.threads),
      defaulted("seed", "Seed of weights, crops and jitter", "S", 1),
      {"val",
       "Folder of validation photographs (labels of the same names in --labels, or in "
       "--val-labels).",
       "DIR"},
      {"val-labels", "Folder of the validation label images (default: --labels).", "DIR"},
      defaulted("val-share", "Without --val: the share of the training pairs held out", "F", 0.2),
      defaulted("balance",
                "Class balance of the loss, 0 (none) … 1 (weights 1/frequency)",
                "B",
                d.balance),
      defaulted("class-crops",
                "Share of the crops centred on a pixel of a class drawn evenly among those of the "
                "image, 0 … 1",
                "F",
                d.class_crops),
      defaulted(
          "dice", "Weight of the soft Dice term beside the cross-entropy, 0: none", "W", d.dice),
      defaulted("levels", "U-Net levels", "L", d.levels),
      defaulted("channels", "Channels of the first level", "C", d.base_channels),
      defaulted("batch", "Crops per step", "N", d.batch_size),
      defaulted("crop", "Side of the training crops, pixels", "SIDE", d.crop),
      defaulted("crops", "Crops drawn from every training image per epoch", "N", d.crops_per_image),
      {"no-mirror",
       "Predict from the image alone, not the mean of its and its mirror image's predictions."},
      {"no-calibration",
       "Keep the network's own class probabilities: do not fit the class offsets that give the "
       "best validation mean IoU."},
  });
  if (const auto status = cmd.parse(args)) return *status;
  if (const std::string needed = cmd.missing({"images", "labels", "out"}); !needed.empty()) {
    return cmd.usage("--" + needed + " is required (see --help)");
  }
  const std::string out = cmd.value("out");
  CnnTrainingOptions options;
  double share = 0.2;
  try {
    options.epochs = positiveOption(parser, "epochs", "epochs");
    options.height = positiveOption(parser, "height", "pixels");
    options.threads = positiveOption(parser, "threads", "threads");
    options.batch_size = positiveOption(parser, "batch", "crops");
    options.crop = positiveOption(parser, "crop", "pixels");
    options.crops_per_image = positiveOption(parser, "crops", "crops");
    options.levels = positiveOption(parser, "levels", "levels");
    options.base_channels = positiveOption(parser, "channels", "channels");
    options.seed = seedOption(parser).value_or(1);
    options.balance = numberOption(parser, "balance");
    options.class_crops = numberOption(parser, "class-crops");
    options.dice = numberOption(parser, "dice");
    share = numberOption(parser, "val-share");
    options.mirror = !parser.isSet("no-mirror");
    options.calibrate = !parser.isSet("no-calibration");
  } catch (const CommandFailure& e) {
    return cmd.usage(e.what());
  }
  if (const std::string invalid = options.validate(); !invalid.empty()) return cmd.usage(invalid);
  if (!(share > 0.0 && share < 1.0)) return cmd.usage("--val-share must be in (0, 1)");

  return failingOnBadInput(cmd, [&] {
    Kernel2D kernel;
    loadGrammar(kernel, cmd.value("grammar"));
    const EvaluationClasses classes = EvaluationClasses::fromGrammar(kernel.grammar());
    if (classes.count() == 0) {
      throw CommandFailure("grammar " + cmd.value("grammar") + " has no terminal class");
    }
    const EvaluationClasses label_classes = labelClassesOption(parser, classes);
    std::vector<LabelledImage> training =
        findLabelledImages(cmd.value("images"), cmd.value("labels"));
    std::vector<LabelledImage> validation;
    if (cmd.isSet("val")) {
      validation = findLabelledImages(
          cmd.value("val"),
          cmd.isSet("val-labels") ? cmd.value("val-labels") : cmd.value("labels"));
    } else {
      std::tie(training, validation) = splitForValidation(training, share, options.seed);
    }
    std::cout << "Training on " << training.size() << " labelled images, validating on "
              << validation.size() << "; classes:";
    for (const std::string& name : classes.names) std::cout << " " << name;
    std::cout << "; working height " << options.height << ", " << options.threads << " threads"
              << std::endl;
    makeOutputFolder(out);
    TrainingReporter reporter(out, options.epochs, classes.names);
    const InterruptGuard guard;
    const CnnTrainingResult result =
        trainCnn(training, validation, classes, options, &reporter, &label_classes);
    writeHistory(result.history, classes.names, stemOf(out));
    const CnnModelInfo& info = result.model.info();
    if (result.calibration) {
      printCalibration(*result.calibration, info);
      result.model.save(out);
    }
    std::cout << "Best epoch " << info.best_epoch << " of " << result.history.size()
              << ": validation mIoU " << info.validation_miou << "; " << clockText(result.seconds)
              << (result.stopped ? " (interrupted)" : "") << "\n";
    std::cout << "Class frequencies:";
    for (size_t c = 0; c < info.classes.size(); ++c) {
      std::cout << " " << info.classes[c].name << " " << info.frequencies[c];
    }
    std::cout << "\nWrote " << out << ", " << stemOf(out) << "_training.csv and " << stemOf(out)
              << "_training.png" << std::endl;
  });
}

int runCalibrateCnn(const QStringList& args) {
  Subcommand cmd("calibrate-cnn",
                 "Fits a network model's class offsets (added to its log-probabilities) so that "
                 "its most probable class scores the best mean IoU on labelled photos, e.g. a few "
                 "of a new dataset, and writes the model with them to --out; its weights and "
                 "other settings are kept.");
  QCommandLineParser& parser = cmd.parser();
  parser.addOptions({
      {"model", "Network model file to calibrate.", "MODEL"},
      {"images", "Folder of photographs.", "DIR"},
      {"labels",
       "Folder of label images of the same names, in class colours or label indexes.",
       "DIR"},
  });
  addGrammarOption(parser, "Grammar whose terminal classes the network outputs");
  addPaletteOptions(parser, "the label files");
  parser.addOptions({
      {"out", "Network model file to write (a missing folder is created).", "MODEL"},
      {"mirror", "Average each prediction with that of the mirrored image."},
      {"no-mirror", "Predict from the image alone."},
  });
  if (const auto status = cmd.parse(args)) return *status;
  if (const std::string needed = cmd.missing({"model", "images", "labels", "out"});
      !needed.empty()) {
    return cmd.usage("--" + needed + " is required (see --help)");
  }
  if (parser.isSet("mirror") && parser.isSet("no-mirror")) {
    return cmd.usage("--mirror and --no-mirror exclude each other");
  }
  return failingOnBadInput(cmd, [&] {
    Kernel2D kernel;
    loadGrammar(kernel, cmd.value("grammar"));
    const EvaluationClasses classes = EvaluationClasses::fromGrammar(kernel.grammar());
    const EvaluationClasses label_classes = labelClassesOption(parser, classes);
    CnnModel model = CnnModel::load(cmd.value("model"));
    if (const std::string why = model.info().mismatch(kernel.grammar().classMap()); !why.empty()) {
      throw CommandFailure("the network model " + cmd.value("model") +
                           " does not fit the grammar: " + why);
    }
    if (parser.isSet("mirror")) model.info().mirror = true;
    if (parser.isSet("no-mirror")) model.info().mirror = false;
    const std::vector<LabelledImage> pairs =
        findLabelledImages(cmd.value("images"), cmd.value("labels"));
    std::cout << "Calibrating on " << pairs.size() << " labelled images"
              << (model.info().mirror ? ", with mirror images" : "") << std::endl;
    const CnnCalibration c = calibrateCnn(model, pairs, classes, &label_classes);
    printCalibration(c, model.info());
    const std::string out = cmd.value("out");
    makeOutputFolder(out);
    model.save(out);
    std::cout << "Wrote " << out << std::endl;
  });
}

}  // namespace lintra::cli
