#include "app/evaluation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "numeric/atomic_file.h"
#include "numeric/image_file.h"
#include "view/charts.h"

namespace lintra {

namespace fs = std::filesystem;

namespace {

std::string findFile(const std::string& dir,
                     const std::string& stem,
                     const std::vector<std::string>& suffixes,
                     bool (*accepts)(std::string_view)) {
  for (const std::string& suffix : suffixes) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      if (entry.is_regular_file() && entry.path().stem() == stem + suffix &&
          accepts(entry.path().string())) {
        found.push_back(entry.path());
      }
    }
    std::sort(found.begin(), found.end());
    if (!found.empty()) return found.front().string();
  }
  return {};
}

}  // namespace

std::string findImage(const std::string& dir,
                      const std::string& stem,
                      const std::vector<std::string>& suffixes) {
  return findFile(dir, stem, suffixes, hasImageExtension);
}

std::string findLabelFile(const std::string& dir,
                          const std::string& stem,
                          const std::vector<std::string>& suffixes) {
  return findFile(dir, stem, suffixes, isLabelFileName);
}

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

constexpr const char* kTruthSuffix = "_truth_labels";

std::string formatMeasure(const std::optional<double>& value) {
  if (!value) return "n/a";
  std::ostringstream out;
  out << std::fixed << std::setprecision(4) << *value;
  return out.str();
}

QJsonValue jsonMeasure(const std::optional<double>& value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject jsonOfMatrix(const ConfusionMatrix& m) {
  QJsonObject o;
  QJsonArray classes;
  QJsonArray rows;
  QJsonArray recall;
  QJsonArray iou;
  for (int t = 0; t < m.classCount(); ++t) {
    classes.append(QString::fromStdString(m.classes()[t]));
    QJsonArray row;
    for (int p = 0; p <= m.classCount(); ++p) row.append(static_cast<double>(m.count(t, p)));
    rows.append(row);
    recall.append(jsonMeasure(m.recall(t)));
    iou.append(jsonMeasure(m.iou(t)));
  }
  o["classes"] = classes;
  o["confusion"] = rows;
  o["confusion_columns"] = "one per class, then the pixels predicted as no class";
  o["recall"] = recall;
  o["iou"] = iou;
  o["pixel_accuracy"] = jsonMeasure(m.pixelAccuracy());
  o["mean_recall"] = jsonMeasure(m.meanRecall());
  o["mean_iou"] = jsonMeasure(m.meanIoU());
  o["counted_pixels"] = static_cast<double>(m.counted());
  o["ignored_pixels"] = static_cast<double>(m.ignored());
  return o;
}

void writeText(const std::string& path, const QByteArray& bytes) {
  try {
    writeFileAtomically(
        path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  } catch (const FileWriteError& e) {
    throw EvaluationError(std::string("cannot write ") + e.what());
  }
}

}  // namespace

std::map<std::string, cv::Vec3b> labelPixelsByName(const ClassMap& classes) {
  std::map<std::string, cv::Vec3b> pixels;
  for (const auto& [c, name] : classes) {
    pixels[name] = cv::Vec3b(static_cast<unsigned char>(c.b),
                             static_cast<unsigned char>(c.g),
                             static_cast<unsigned char>(c.r));
  }
  return pixels;
}

ConfusionMatrix::ConfusionMatrix(std::vector<std::string> classes)
    : classes_(std::move(classes)), counts_(classes_.size() * (classes_.size() + 1), 0) {}

void ConfusionMatrix::add(const LabelImage& truth, const LabelImage& predicted) {
  if (truth.classes.size() != predicted.classes.size()) {
    throw EvaluationError("sizes differ: truth " + std::to_string(truth.classes.cols) + "x" +
                          std::to_string(truth.classes.rows) + ", prediction " +
                          std::to_string(predicted.classes.cols) + "x" +
                          std::to_string(predicted.classes.rows));
  }
  const int n = classCount();
  for (int y = 0; y < truth.classes.rows; ++y) {
    const int* t = truth.classes.ptr<int>(y);
    const int* p = predicted.classes.ptr<int>(y);
    for (int x = 0; x < truth.classes.cols; ++x) {
      if (t[x] < 0 || t[x] >= n) {
        ++ignored_;
        continue;
      }
      const int column = p[x] < 0 || p[x] >= n ? n : p[x];
      ++counts_[index(t[x], column)];
    }
  }
}

void ConfusionMatrix::add(const ConfusionMatrix& other) {
  if (other.classes_ != classes_) {
    throw EvaluationError("cannot add confusion matrices over different classes");
  }
  for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
  ignored_ += other.ignored_;
}

std::int64_t ConfusionMatrix::counted() const {
  std::int64_t total = 0;
  for (const std::int64_t c : counts_) total += c;
  return total;
}

std::int64_t ConfusionMatrix::truthPixels(int c) const {
  std::int64_t total = 0;
  for (int p = 0; p <= classCount(); ++p) total += count(c, p);
  return total;
}

std::int64_t ConfusionMatrix::predictedPixels(int c) const {
  std::int64_t total = 0;
  for (int t = 0; t < classCount(); ++t) total += count(t, c);
  return total;
}

std::optional<double> ConfusionMatrix::recall(int c) const {
  const std::int64_t truth = truthPixels(c);
  if (truth == 0) return std::nullopt;
  return static_cast<double>(count(c, c)) / static_cast<double>(truth);
}

std::optional<double> ConfusionMatrix::iou(int c) const {
  const std::int64_t uni = truthPixels(c) + predictedPixels(c) - count(c, c);
  if (uni == 0) return std::nullopt;
  return static_cast<double>(count(c, c)) / static_cast<double>(uni);
}

std::optional<double> ConfusionMatrix::pixelAccuracy() const {
  const std::int64_t total = counted();
  if (total == 0) return std::nullopt;
  std::int64_t correct = 0;
  for (int c = 0; c < classCount(); ++c) correct += count(c, c);
  return static_cast<double>(correct) / static_cast<double>(total);
}

namespace {

std::optional<double> meanOf(int n, const std::function<std::optional<double>(int)>& measure) {
  double sum = 0.0;
  int defined = 0;
  for (int c = 0; c < n; ++c) {
    if (const auto v = measure(c)) {
      sum += *v;
      ++defined;
    }
  }
  if (defined == 0) return std::nullopt;
  return sum / defined;
}

}  // namespace

std::optional<double> ConfusionMatrix::meanRecall() const {
  return meanOf(classCount(), [this](int c) { return recall(c); });
}

std::optional<double> ConfusionMatrix::meanIoU() const {
  return meanOf(classCount(), [this](int c) { return iou(c); });
}

namespace {

// A label picture mostly in colours of no class was drawn for another grammar (or is no label
// picture at all): its figures would look plausible and mean nothing.
void requireMostlyClassPixels(const LabelImage& labels, const std::string& path) {
  const std::int64_t total = static_cast<std::int64_t>(labels.classes.total());
  const std::int64_t unknown = labels.unknownPixels();
  if (unknown == total) {
    throw EvaluationError(path + ": no pixel is of a class of the grammar (" +
                          labels.describeUnknown() + "): nothing to count");
  }
  if (2 * unknown > total) {
    throw EvaluationError(path + ": " + std::to_string(100 * unknown / total) +
                          " % of the pixels are of no class of the grammar (" +
                          labels.describeUnknown() +
                          "); is it drawn in another grammar's colours?");
  }
}

}  // namespace

PairEvaluation evaluatePair(const std::string& truth_path,
                            const std::string& predicted_path,
                            const EvaluationClasses& classes,
                            const EvaluationClasses* truth_classes) {
  PairEvaluation pair{truth_path, predicted_path, ConfusionMatrix(classes.names), {}};
  const LabelImage truth = readLabelImage(truth_path, truth_classes ? *truth_classes : classes);
  const LabelImage predicted = readLabelImage(predicted_path, classes);
  requireMostlyClassPixels(truth, truth_path);
  requireMostlyClassPixels(predicted, predicted_path);
  try {
    pair.matrix.add(truth, predicted);
  } catch (const EvaluationError& e) {
    throw EvaluationError(predicted_path + " against " + truth_path + ": " + e.what());
  }
  if (truth.unknownPixels() > 0) {
    pair.warnings.push_back(truth_path + ": " + truth.describeUnknown() + ", ignored");
  }
  if (predicted.unknownPixels() > 0) {
    pair.warnings.push_back(predicted_path + ": " + predicted.describeUnknown() +
                            ", counted as wrong where the truth is a class");
  }
  return pair;
}

std::string findPrediction(const std::string& truth_name, const std::string& predicted_dir) {
  const fs::path truth(truth_name);
  std::string key = truth.stem().string();
  if (endsWith(key, kTruthSuffix)) key.resize(key.size() - std::string(kTruthSuffix).size());
  const fs::path dir(predicted_dir);
  if (fs::is_regular_file(dir / truth.filename())) return (dir / truth.filename()).string();
  return findImage(predicted_dir, key, {"_labels", ""});
}

FilePairing pairFiles(const std::string& truth_dir, const std::string& predicted_dir) {
  if (!fs::is_directory(truth_dir)) throw EvaluationError(truth_dir + ": not a folder");
  if (!fs::is_directory(predicted_dir)) throw EvaluationError(predicted_dir + ": not a folder");
  std::vector<fs::path> images;
  std::vector<fs::path> truth_labels;
  for (const auto& entry : fs::directory_iterator(truth_dir)) {
    if (!entry.is_regular_file() || !isLabelFileName(entry.path().string())) continue;
    images.push_back(entry.path());
    if (endsWith(entry.path().stem().string(), kTruthSuffix)) truth_labels.push_back(entry.path());
  }
  std::vector<fs::path>& truths = truth_labels.empty() ? images : truth_labels;
  if (truths.empty()) throw EvaluationError(truth_dir + ": holds no image files");
  std::sort(truths.begin(), truths.end());
  FilePairing pairing;
  for (const fs::path& truth : truths) {
    const std::string predicted = findPrediction(truth.string(), predicted_dir);
    if (predicted.empty()) {
      pairing.unmatched.push_back(truth.string());
    } else {
      pairing.pairs.emplace_back(truth.string(), predicted);
    }
  }
  return pairing;
}

std::string formatEvaluation(const ConfusionMatrix& m) {
  const int n = m.classCount();
  std::size_t width = 9;  // "no class"
  for (const std::string& name : m.classes()) width = std::max(width, name.size() + 1);
  std::ostringstream out;
  out << "Confusion matrix (rows: truth, columns: prediction, pixels)\n";
  out << std::setw(static_cast<int>(width)) << std::left << "" << std::right;
  for (const std::string& name : m.classes()) out << std::setw(static_cast<int>(width)) << name;
  out << std::setw(static_cast<int>(width)) << "no class"
      << "\n";
  for (int t = 0; t < n; ++t) {
    out << std::setw(static_cast<int>(width)) << std::left << m.classes()[t] << std::right;
    for (int p = 0; p <= n; ++p) out << std::setw(static_cast<int>(width)) << m.count(t, p);
    out << "\n";
  }
  out << "\n"
      << std::setw(static_cast<int>(width)) << std::left << "class" << std::right << std::setw(12)
      << "truth px" << std::setw(10) << "recall" << std::setw(10) << "IoU"
      << "\n";
  for (int c = 0; c < n; ++c) {
    out << std::setw(static_cast<int>(width)) << std::left << m.classes()[c] << std::right
        << std::setw(12) << m.truthPixels(c) << std::setw(10) << formatMeasure(m.recall(c))
        << std::setw(10) << formatMeasure(m.iou(c)) << "\n";
  }
  out << "\nPixel accuracy " << formatMeasure(m.pixelAccuracy()) << ", mean recall "
      << formatMeasure(m.meanRecall()) << ", mean IoU " << formatMeasure(m.meanIoU()) << "\n"
      << "Counted pixels " << m.counted() << ", ignored pixels (truth of no class) " << m.ignored()
      << "\n";
  return out.str();
}

void writeEvaluationCsv(const ConfusionMatrix& m, const std::string& path) {
  std::ostringstream out;
  out << std::setprecision(6);
  const auto csvMeasure = [](const std::optional<double>& v) {
    return v ? std::to_string(*v) : std::string();
  };
  out << "truth";
  for (const std::string& name : m.classes()) out << "," << name;
  out << ",no class,truth pixels,recall,iou\n";
  for (int t = 0; t < m.classCount(); ++t) {
    out << m.classes()[t];
    for (int p = 0; p <= m.classCount(); ++p) out << "," << m.count(t, p);
    out << "," << m.truthPixels(t) << "," << csvMeasure(m.recall(t)) << "," << csvMeasure(m.iou(t))
        << "\n";
  }
  const std::string blanks(static_cast<std::size_t>(m.classCount()) + 2, ',');
  out << "mean" << blanks << "," << csvMeasure(m.meanRecall()) << "," << csvMeasure(m.meanIoU())
      << "\n";
  out << "pixel accuracy" << blanks << m.counted() << "," << csvMeasure(m.pixelAccuracy()) << ",\n";
  out << "ignored pixels" << blanks << m.ignored() << ",,\n";
  writeText(path, QByteArray::fromStdString(out.str()));
}

void writeEvaluationJson(const EvaluationReport& report, const std::string& path) {
  QJsonObject root = jsonOfMatrix(report.total);
  QJsonArray pairs;
  for (const PairEvaluation& pair : report.pairs) {
    QJsonObject o;
    o["truth"] = QString::fromStdString(pair.truth_path);
    o["prediction"] = QString::fromStdString(pair.predicted_path);
    o["pixel_accuracy"] = jsonMeasure(pair.matrix.pixelAccuracy());
    o["mean_iou"] = jsonMeasure(pair.matrix.meanIoU());
    o["ignored_pixels"] = static_cast<double>(pair.matrix.ignored());
    QJsonArray warnings;
    for (const std::string& w : pair.warnings) warnings.append(QString::fromStdString(w));
    o["warnings"] = warnings;
    pairs.append(o);
  }
  root["pairs"] = pairs;
  QJsonArray errors;
  for (const std::string& e : report.errors) errors.append(QString::fromStdString(e));
  root["errors"] = errors;
  writeText(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
}

cv::Mat renderConfusion(const ConfusionMatrix& m) {
  std::vector<std::string> columns = m.classes();
  columns.push_back("no class");
  std::vector<std::optional<std::vector<double>>> shares;
  for (int t = 0; t < m.classCount(); ++t) {
    const std::int64_t row = m.truthPixels(t);
    if (row == 0) {
      shares.emplace_back();
      continue;
    }
    std::vector<double> share;
    for (int p = 0; p <= m.classCount(); ++p) {
      share.push_back(static_cast<double>(m.count(t, p)) / static_cast<double>(row));
    }
    shares.push_back(std::move(share));
  }
  std::ostringstream footer;
  footer << "pixel accuracy " << formatMeasure(m.pixelAccuracy()) << "   mean IoU "
         << formatMeasure(m.meanIoU()) << "   ignored " << m.ignored() << " px";
  return plotShareMatrix(m.classes(),
                         columns,
                         shares,
                         "truth class (% of its pixels)",
                         "predicted class",
                         footer.str());
}

}  // namespace lintra
