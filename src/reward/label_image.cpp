#include "reward/label_image.h"

#include <algorithm>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "grammar/grammar2d.h"
#include "numeric/array.h"
#include "numeric/image_file.h"
#include "reward/reward.h"

namespace lintra {

EvaluationClasses EvaluationClasses::fromGrammar(const Grammar2D& grammar) {
  EvaluationClasses classes;
  classes.names = grammar.classNames();
  // Label-index images number the classes from 1; positions in `names` count from 0.
  const std::map<std::string, int> index = grammar.labelIndexes();
  for (const auto& [colour, name] : grammar.classMap()) {
    Color key(colour.r, colour.g, colour.b, 1.0);
    classes.colour_to_class[key] = index.at(name) - 1;
  }
  return classes;
}

EvaluationClasses EvaluationClasses::fromClassMap(const ClassMap& class_map) {
  EvaluationClasses classes;
  for (const auto& [label, name] : namesOf(class_map)) classes.names.push_back(name);
  const std::map<std::string, int> labels = labelsOf(class_map);
  for (const auto& [colour, name] : class_map) {
    classes.colour_to_class[Color(colour.r, colour.g, colour.b, 1.0)] = labels.at(name);
  }
  return classes;
}

std::int64_t LabelImage::unknownPixels() const {
  std::int64_t total = 0;
  for (const auto& [what, count] : unknown) total += count;
  return total;
}

namespace {

// "N pixels in K <kind> (a: 3, b: 1, ...)", the most frequent first: a stray colour is easier
// to find that way.
std::string describeCounts(const std::map<std::string, std::int64_t>& counts,
                           const std::string& kind) {
  std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second > b.second;
  });
  std::int64_t total = 0;
  for (const auto& [what, n] : sorted) total += n;
  std::ostringstream out;
  out << total << " pixels in " << sorted.size() << " " << kind << " (";
  const std::size_t shown = std::min<std::size_t>(sorted.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    out << (i ? ", " : "") << sorted[i].first << ": " << sorted[i].second;
  }
  if (sorted.size() > shown) out << ", ...";
  out << ")";
  return out.str();
}

bool contains(const auto& list, const auto& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string LabelImage::describeUnknown() const {
  if (unknown.empty()) return {};
  return describeCounts(unknown, index_image ? "indexes of no class" : "colours of no class");
}

std::string LabelImage::describeIgnored() const {
  if (ignored.empty()) return {};
  return describeCounts(ignored, "classes the grammar lacks, ignored");
}

bool isLabelFileName(std::string_view path) {
  return hasImageExtension(path) || isTextFileName(std::string(path));
}

namespace {

// What one label value decodes to.
struct Decoded {
  int cls = LabelImage::kNoClass;
  const std::string* ignored = nullptr;  // the dataset class name when the grammar lacks it
  bool unknown = false;                  // in no table: reported
};

// Decodes every pixel through `decode(key)`. Label files hold a handful of values: a one-entry
// cache avoids a map lookup per pixel. Returns the unknown pixel counts by key.
template <typename Pixel, typename Key, typename KeyOf, typename Decode>
std::map<Key, std::int64_t> decodePixels(const cv::Mat& image,
                                         LabelImage& out,
                                         KeyOf key_of,
                                         Decode decode) {
  std::map<Key, std::int64_t> unknown;
  bool cached = false;
  Key last_key{};
  Decoded last;
  for (int y = 0; y < image.rows; ++y) {
    const Pixel* in = image.ptr<Pixel>(y);
    int* cls = out.classes.ptr<int>(y);
    for (int x = 0; x < image.cols; ++x) {
      const Key key = key_of(in[x]);
      if (!cached || key != last_key) {
        cached = true;
        last_key = key;
        last = decode(key);
      }
      cls[x] = last.cls;
      if (last.unknown) {
        ++unknown[key];
      } else if (last.ignored) {
        ++out.ignored[*last.ignored];
      }
    }
  }
  return unknown;
}

Decoded decodeIndex(int v, const EvaluationClasses& classes) {
  if (!classes.from_palette) {
    if (v >= 1 && v <= classes.count()) return {v - 1};
  } else if (const auto it = classes.index_to_class.find(v); it != classes.index_to_class.end()) {
    if (it->second != EvaluationClasses::kIgnored) return {it->second};
    return {LabelImage::kNoClass, &classes.ignored_index_names.at(v)};
  }
  // -1 marks unlabelled pixels of text-matrix labels whatever the palette.
  if (v == -1 || contains(classes.unlabelled_indexes, v)) return {};
  return {LabelImage::kNoClass, nullptr, true};
}

Decoded decodeColour(const Color& colour, const EvaluationClasses& classes) {
  if (const auto it = classes.colour_to_class.find(colour); it != classes.colour_to_class.end()) {
    if (it->second != EvaluationClasses::kIgnored) return {it->second};
    return {LabelImage::kNoClass, &classes.ignored_colour_names.at(colour)};
  }
  if (contains(classes.unlabelled_colours, colour)) return {};
  return {LabelImage::kNoClass, nullptr, true};
}

LabelImage decodeIndexes(const cv::Mat& indexes, const EvaluationClasses& classes) {
  LabelImage out;
  out.index_image = true;
  out.classes.create(indexes.rows, indexes.cols, CV_32S);
  const auto unknown = decodePixels<int, int>(
      indexes, out, [](int v) { return v; }, [&](int v) { return decodeIndex(v, classes); });
  for (const auto& [v, n] : unknown) out.unknown["index " + std::to_string(v)] = n;
  return out;
}

// A text matrix: one row of white-space separated integers per line.
cv::Mat readTextLabels(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw EvaluationError(path + ": cannot open file for reading");
  Array<double> values;
  try {
    values = readText(in, path);
  } catch (const ArrayFileError& e) {
    throw EvaluationError(e.what());
  }
  cv::Mat indexes(values.dimension(0), values.dimension(1), CV_32S);
  for (int y = 0; y < indexes.rows; ++y) {
    for (int x = 0; x < indexes.cols; ++x) {
      const double v = values(y, x);
      if (v != static_cast<int>(v)) {
        throw EvaluationError(path + ": line " + std::to_string(y + 1) + " holds " +
                              std::to_string(v) + ", not a class index");
      }
      indexes.at<int>(y, x) = static_cast<int>(v);
    }
  }
  return indexes;
}

}  // namespace

LabelImage decodeLabelImage(const cv::Mat& image, const EvaluationClasses& classes) {
  if (image.channels() == 1) {
    cv::Mat indexes;
    image.convertTo(indexes, CV_32S);
    return decodeIndexes(indexes, classes);
  }
  cv::Mat bgr;
  if (image.channels() == 3) {
    bgr = image;
  } else if (image.channels() == 4) {
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
  } else {
    throw EvaluationError("has " + std::to_string(image.channels()) +
                          " channels: a label image has 1 (class indexes) or 3 (class colours)");
  }
  // 16-bit label images (LabelMe's PNGs) hold each 8-bit colour as v * 257.
  if (bgr.depth() == CV_16U) {
    bgr.convertTo(bgr, CV_8U, 1.0 / 257.0);
  } else if (bgr.depth() != CV_8U) {
    bgr.convertTo(bgr, CV_8U);
  }
  LabelImage out;
  out.classes.create(bgr.rows, bgr.cols, CV_32S);
  const auto unknown = decodePixels<cv::Vec3b, std::uint32_t>(
      bgr,
      out,
      [](const cv::Vec3b& p) {
        return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      },
      [&](std::uint32_t key) {
        return decodeColour(Color((key >> 16) & 0xff, (key >> 8) & 0xff, key & 0xff, 1.0), classes);
      });
  for (const auto& [key, n] : unknown) {
    out.unknown[std::to_string(key >> 16) + " " + std::to_string((key >> 8) & 0xff) + " " +
                std::to_string(key & 0xff)] = n;
  }
  return out;
}

LabelImage readLabelImage(const std::string& path, const EvaluationClasses& classes) {
  try {
    if (isTextFileName(path)) return decodeIndexes(readTextLabels(path), classes);
    // An index palette reads a paletted PNG by its indexes, not by the colours it shows.
    const cv::Mat image = classes.readsIndexesOnly() ? readIndexImageFile(path)
                                                     : readImageFile(path, cv::IMREAD_UNCHANGED);
    return decodeLabelImage(image, classes);
  } catch (const EvaluationError& e) {
    if (std::string_view(e.what()).starts_with(path)) throw;
    throw EvaluationError(path + ": " + e.what());
  }
}

}  // namespace lintra
