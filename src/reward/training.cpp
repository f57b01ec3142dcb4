#include "reward/training.h"

#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "numeric/clock.h"
#include "numeric/image_file.h"
#include "reward/label_image.h"
#include "reward/reward_error.h"

namespace lintra {

namespace fs = std::filesystem;

namespace {

// Components of each class's mixture; a mixture is fitted only to more samples than that.
constexpr unsigned int kGmmComponents = 3;

// The files of `dir` by stem that `keep` accepts.
std::map<std::string, fs::path> filesByStem(const std::string& dir,
                                            bool (*keep)(std::string_view)) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw RewardError("folder " + dir + " does not exist");
  std::map<std::string, fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && keep(entry.path().string()))
      out[entry.path().stem().string()] = entry.path();
  }
  return out;
}

// How label files become the trainers' labels (labelsOf numbering).
struct LabelReading {
  EvaluationClasses classes;
  std::vector<int> label_of_class;  // per class of `classes`: its label, -1 for none
};

LabelReading labelReading(const ClassMap& class_map, const EvaluationClasses* label_classes) {
  LabelReading reading{label_classes ? *label_classes : EvaluationClasses::fromClassMap(class_map),
                       {}};
  const std::map<std::string, int> labels = labelsOf(class_map);
  for (const std::string& name : reading.classes.names) {
    const auto it = labels.find(name);
    reading.label_of_class.push_back(it == labels.end() ? -1 : it->second);
  }
  return reading;
}

struct Loaded {
  cv::Mat image;   // BGR
  cv::Mat labels;  // CV_32S: the trainers' label, -1 for none
};

Loaded load(const LabelledImage& pair, const LabelReading& reading, TrainingSummary& s) {
  Loaded l{readImageFile(pair.image), {}};
  LabelImage decoded;
  try {
    decoded = readLabelImage(pair.labels, reading.classes);
  } catch (const EvaluationError& e) {
    throw RewardError(e.what());
  }
  if (l.image.size() != decoded.classes.size()) {
    throw RewardError("label image " + pair.labels + " is " + std::to_string(decoded.classes.cols) +
                      "x" + std::to_string(decoded.classes.rows) + ", its image " +
                      std::to_string(l.image.cols) + "x" + std::to_string(l.image.rows));
  }
  if (!decoded.unknown.empty()) {
    s.warnings.push_back(pair.labels + ": " + decoded.describeUnknown() + ", ignored");
  }
  l.labels = decoded.classes;
  for (int y = 0; y < l.labels.rows; ++y) {
    int* row = l.labels.ptr<int>(y);
    for (int x = 0; x < l.labels.cols; ++x) {
      row[x] = row[x] < 0 ? -1 : reading.label_of_class[static_cast<std::size_t>(row[x])];
    }
  }
  return l;
}

// Calls fn(x, y, label) for every stride-th labelled pixel inside `margin`.
template <typename F>
void forEachLabelled(const Loaded& l, int stride, int margin, long& unknown, F&& fn) {
  for (int y = margin; y < l.labels.rows - margin; y += stride) {
    const int* row = l.labels.ptr<int>(y);
    for (int x = margin; x < l.labels.cols - margin; x += stride) {
      if (row[x] < 0) {
        ++unknown;
      } else {
        fn(x, y, row[x]);
      }
    }
  }
}

std::map<Color, int> labelOfColour(const ClassMap& classes) {
  const std::map<std::string, int> labels = labelsOf(classes);
  std::map<Color, int> out;
  for (const auto& [color, name] : classes) out[color] = labels.at(name);
  return out;
}

// A model missing a class would score it zero (or flat) everywhere and the run would still
// "succeed"; name every class short of `minimum` samples, with the colour the labels need.
void requireEveryClass(const ClassMap& classes,
                       const std::map<Color, int>& label_of,
                       const std::map<int, long>& counts,
                       long minimum) {
  std::string short_classes;
  for (const auto& [color, name] : classes) {
    const auto it = counts.find(label_of.at(color));
    const long n = it == counts.end() ? 0 : it->second;
    if (n >= minimum) continue;
    if (!short_classes.empty()) short_classes += ", ";
    short_classes += "'" + name + "' (colour " + std::to_string(color.r) + " " +
                     std::to_string(color.g) + " " + std::to_string(color.b) + ": " +
                     std::to_string(n) + ")";
  }
  if (short_classes.empty()) return;
  throw RewardError("the label images give " +
                    (minimum == 1 ? std::string("no") : "fewer than " + std::to_string(minimum)) +
                    " sampled pixels of class " + short_classes +
                    "; paint every class of the grammar in its colour");
}

}  // namespace

std::string TrainingOptions::validate() const {
  if (stride < 1) return "the stride must be at least 1";
  if (max_samples_per_class < 4) return "at least 4 samples per class are needed";
  if (trees < 1 || trees > 1000) return "the tree count must be in 1 … 1000";
  if (depth < 1 || depth > 30) return "the depth must be in 1 … 30";
  if (patch_side < 1 || patch_side > 101) return "the patch side must be in 1 … 101";
  return "";
}

std::vector<LabelledImage> findLabelledImages(const std::string& images_dir,
                                              const std::string& labels_dir) {
  const auto images = filesByStem(images_dir, hasImageExtension);
  const auto labels = filesByStem(labels_dir, isLabelFileName);
  std::vector<LabelledImage> out;
  for (const auto& [stem, path] : images) {
    const auto it = labels.find(stem);
    if (it != labels.end()) out.push_back({path.string(), it->second.string()});
  }
  if (out.empty()) {
    throw RewardError("no image of " + images_dir + " has a label image of the same name in " +
                      labels_dir);
  }
  return out;
}

GMMClassifier trainGmm(const std::vector<LabelledImage>& images,
                       const ClassMap& classes,
                       const TrainingOptions& options,
                       TrainingSummary* summary,
                       const TrainingProgress& progress,
                       const EvaluationClasses* label_classes) {
  const auto start = std::chrono::steady_clock::now();
  const std::map<Color, int> label_of = labelOfColour(classes);
  const LabelReading reading = labelReading(classes, label_classes);
  const std::map<int, std::string> names = namesOf(classes);
  std::map<int, std::vector<cv::Vec3d>> colours;
  TrainingSummary s;
  for (size_t i = 0; i < images.size(); ++i) {
    const Loaded l = load(images[i], reading, s);
    forEachLabelled(l, options.stride, 0, s.unknown_pixels, [&](int x, int y, int label) {
      const cv::Vec3b p = l.image.at<cv::Vec3b>(y, x);
      colours[label].emplace_back(p[2], p[1], p[0]);
    });
    ++s.num_images;
    if (progress) progress(static_cast<int>(i + 1), static_cast<int>(images.size()));
  }
  std::vector<double> frequencies(names.size(), 0.0);
  std::map<int, long> counts;
  for (const auto& [label, list] : colours) {
    frequencies[static_cast<size_t>(label)] = static_cast<double>(list.size());
    s.pixels[names.at(label)] = counts[label] = static_cast<long>(list.size());
  }
  requireEveryClass(classes, label_of, counts, kGmmComponents + 1);
  // Evenly spaced thinning keeps every image represented.
  for (auto& [label, list] : colours) {
    const size_t cap = static_cast<size_t>(options.max_samples_per_class);
    if (list.size() > cap) {
      std::vector<cv::Vec3d> thinned;
      thinned.reserve(cap);
      for (size_t j = 0; j < cap; ++j) thinned.push_back(list[j * list.size() / cap]);
      list = std::move(thinned);
    }
    s.samples[names.at(label)] = static_cast<long>(list.size());
  }
  GMMClassifier gmm(static_cast<unsigned int>(names.size()), kGmmComponents);
  gmm.train(colours);
  gmm.setClassFrequencies(std::move(frequencies));
  s.seconds = secondsSince(start);
  if (summary) *summary = s;
  return gmm;
}

RandomizedForest trainForest(const std::vector<LabelledImage>& images,
                             const ClassMap& classes,
                             const TrainingOptions& options,
                             TrainingSummary* summary,
                             const TrainingProgress& progress,
                             const EvaluationClasses* label_classes) {
  const auto start = std::chrono::steady_clock::now();
  const std::map<Color, int> label_of = labelOfColour(classes);
  const LabelReading reading = labelReading(classes, label_classes);
  const std::map<int, std::string> names = namesOf(classes);
  const auto side = static_cast<unsigned int>(options.patch_side);
  RandomizedForest forest(static_cast<unsigned int>(names.size()),
                          0,
                          static_cast<unsigned int>(options.depth),
                          static_cast<unsigned int>(options.trees),
                          side * side * 3,
                          0,
                          255);
  TrainingSummary s;
  std::map<int, long> counts;
  for (size_t i = 0; i < images.size(); ++i) {
    const Loaded l = load(images[i], reading, s);
    forEachLabelled(
        l, options.stride, options.patch_side / 2, s.unknown_pixels, [&](int x, int y, int label) {
          forest.addSample(Patch(x, y, side, l.image), label);
          ++counts[label];
        });
    ++s.num_images;
    if (progress) progress(static_cast<int>(i + 1), static_cast<int>(images.size()));
  }
  requireEveryClass(classes, label_of, counts, 1);
  for (const auto& [label, n] : counts) s.samples[names.at(label)] = s.pixels[names.at(label)] = n;
  s.seconds = secondsSince(start);
  if (summary) *summary = s;
  return forest;
}

}  // namespace lintra
