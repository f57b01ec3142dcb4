#include "app/result_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "app/kernel2d.h"
#include "app/run_summary.h"
#include "grammar/driver2d.h"
#include "numeric/atomic_file.h"
#include "reward/gmm_reward.h"
#include "view/charts.h"
#include "view/viewer2d.h"

namespace lintra {

namespace {

std::vector<double> runningBest(const std::vector<double>& greedy) {
  std::vector<double> best;
  double b = -std::numeric_limits<double>::max();
  for (double g : greedy) best.push_back(b = std::max(b, g));
  return best;
}

}  // namespace

void writeReplayFile(const std::string& path,
                     const std::string& image_path,
                     const std::string& grammar_path,
                     const std::vector<int>& sequence,
                     int height) {
  writeFileAtomically(path, [&](std::ostream& out) {
    out << replayPathField(image_path) << "\n" << replayPathField(grammar_path) << "\n";
    if (height > 0) out << Driver2D::kHeightWord << " " << height << "\n";
    for (std::size_t i = 0; i < sequence.size(); ++i) out << (i ? " " : "") << sequence[i];
    out << "\n";
  });
}

bool isResultPictureOf(const std::string& stem, const std::string& prefix_name) {
  if (stem.size() <= prefix_name.size() + 1 || stem.compare(0, prefix_name.size(), prefix_name) ||
      stem[prefix_name.size()] != '_') {
    return false;
  }
  const std::string suffix = stem.substr(prefix_name.size() + 1);
  // The pictures of writeBest, writeBestSymbols, writeLabels, writeReturns, the views the
  // experiment keeps (probas_<class> for every class) and an evaluation's confusion matrix.
  static const char* const kNames[] = {"best",
                                       "best_symbols",
                                       "labels",
                                       "returns",
                                       "original",
                                       "segmentation",
                                       "classification",
                                       "rectification",
                                       "example",
                                       "priorX",
                                       "priorY",
                                       "confusion"};
  for (const char* name : kNames) {
    if (suffix == name) return true;
  }
  return suffix.rfind("probas_", 0) == 0 || suffix.rfind("visit_", 0) == 0;
}

void ResultWriter::makeFolder() const {
  const QString folder = QFileInfo(QString::fromStdString(prefix_ + "_")).absolutePath();
  if (!QDir().mkpath(folder)) {
    throw FileWriteError("cannot create the folder " + folder.toStdString() + " of the prefix " +
                         prefix_);
  }
}

std::string ResultWriter::writeBest(const Shape2D& best) const {
  const std::string file = path("_best.png");
  Viewer2D viewer;
  viewer.render(best, true, original_);
  viewer.save(file, 0.5);
  return file;
}

bool ResultWriter::writeBestSymbols(const Shape2D& best) const {
  if (!best.hasTree()) return false;
  Viewer2D viewer;
  viewer.render(best, false, original_);
  viewer.save(path("_best_symbols.png"), 1.0);
  return true;
}

void ResultWriter::writeGmmModel(const GMMReward& reward) const {
  std::map<int, std::string> names;
  for (const auto& [name, label] : reward.labels()) names[label] = name;
  reward.classifier().saveWithNames(path("_gmm.txt"), names);
}

std::vector<std::string> ResultWriter::writeViews(
    const std::map<std::string, QImage>& views) const {
  std::vector<std::string> written;
  std::string failures;
  for (const auto& [name, image] : views) {  // std::map: byte-wise name order
    if (image.isNull()) continue;
    // One view that cannot be written does not keep the others from their files.
    try {
      writeImageAtomically(path("_" + name + ".png"), image, "PNG");
      written.push_back(name);
    } catch (const FileWriteError& e) {
      failures += (failures.empty() ? "" : "; ") + std::string(e.what());
    }
  }
  if (!failures.empty()) throw FileWriteError(failures);
  return written;
}

void ResultWriter::writeTree(Kernel2D& kernel) const {
  kernel.saveShape(path("_tree.dot"), 0.5, true);
}

void ResultWriter::writeLabels(Kernel2D& kernel) const {
  kernel.saveLabelIndexes(path("_labels.png"));
}

FacadeElements ResultWriter::writeElements(const Kernel2D& kernel) const {
  FacadeElements facade =
      describeFacade(kernel.derivation(), kernel.grammar(), kernel.imageScale());
  // A derivation from a sequence names its image but sets no source image.
  if (!kernel.sourceImage().empty()) facade.image = kernel.sourceImage();
  facade.grammar = kernel.grammarFile();
  // Compact: indenting a few thousand elements and nodes would more than double the file.
  const QByteArray json = QJsonDocument(facade.toJson()).toJson(QJsonDocument::Compact);
  writeFileAtomically(path("_elements.json"),
                      std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
  // Linked, not embedded: a photograph in base64 would make the picture several times its size.
  const QString href =
      facade.image.empty() ? QString() : linkFrom(path("_parse.svg"), facade.image);
  const QByteArray svg = facadeSvg(facade, href).toUtf8();
  writeFileAtomically(path("_parse.svg"),
                      std::string_view(svg.constData(), static_cast<std::size_t>(svg.size())));
  return facade;
}

void ResultWriter::writeSequence(const std::string& image_path,
                                 const std::string& grammar_path,
                                 const std::vector<int>& sequence,
                                 int height) const {
  writeReplayFile(path("_sequence.txt"), image_path, grammar_path, sequence, height);
}

void ResultWriter::writeReturns(const std::vector<double>& learn,
                                const std::vector<double>& greedy) const {
  const std::vector<double> best = runningBest(greedy);
  const std::string csv = path("_returns.csv");
  writeFileAtomically(csv, [&](std::ostream& out) {
    out << "episode,learning_return,greedy_return,best_so_far\n";
    out.precision(10);
    for (std::size_t i = 0; i < learn.size() && i < greedy.size(); ++i) {
      out << i + 1 << "," << learn[i] << "," << greedy[i] << "," << best[i] << "\n";
    }
  });
  // The running best stays within the returns: only those two set the range. It is drawn first
  // and wide, so that the greedy return it follows stays visible on top of it.
  writeImageAtomically(path("_returns.png"),
                       plotCurves({{best, {60, 160, 40}, "best so far", false, 4},
                                   {learn, {200, 120, 40}, "learning return", true, 1},
                                   {greedy, {30, 140, 250}, "greedy return", true, 2}},
                                  {"episode", "return"}));
}

void ResultWriter::writeSummary(const RunSummary& summary) const {
  const std::string file = path("_summary.json");
  const QByteArray json = QJsonDocument(summary.toJson()).toJson();
  writeFileAtomically(file,
                      std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
}

}  // namespace lintra
