#include "app/synthetic_facade.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>

#include "app/kernel2d.h"
#include "app/result_files.h"
#include "grammar/pixel_coordinates.h"
#include "grammar/python_wrap2d.h"
#include "numeric/atomic_file.h"
#include "numeric/image_file.h"
#include "numeric/random.h"

namespace lintra {

namespace {

// Episodes of real grammars take tens to hundreds of steps; more means endless recursion.
constexpr int kMaxSteps = 100000;

// Name of the rule an expanded variant came from ("40 : window tiles" -> "window tiles").
std::string baseName(const std::string& name) {
  const std::size_t colon = name.find(" : ");
  return colon == std::string::npos ? name : name.substr(colon + 3);
}

// Picks one expanded rule for `symbol`: first one of its source rules (those that turn the
// shape straight into terminals weighted down), then one of that rule's variants.
int pickRule(const Grammar2D& grammar, const std::vector<int>& candidates, double terminal_weight) {
  std::map<std::string, std::vector<int>> groups;
  for (int index : candidates) groups[baseName(grammar.rule(index).name())].push_back(index);
  std::vector<double> weights;
  std::vector<const std::vector<int>*> variants;
  for (const auto& [name, group] : groups) {
    std::set<int> ids;
    grammar.rule(group.front()).collectIds(ids);
    const bool only_terminals =
        std::all_of(ids.begin(), ids.end(), [&](int id) { return grammar.hasNoRuleFor(id); });
    weights.push_back(only_terminals ? terminal_weight : 1.0);
    variants.push_back(&group);
  }
  double total = 0.0;
  for (double w : weights) total += w;
  double u = randomUniform(0.0, total);
  std::size_t g = 0;
  while (g + 1 < weights.size() && u >= weights[g]) u -= weights[g++];
  const std::vector<int>& group = *variants[g];
  return group[static_cast<std::size_t>(randomInt(static_cast<int>(group.size())))];
}

// Expands every leaf that has rules, depth first, with the rule `choose`(leaf, candidates) picks
// among the expanded rules of its symbol; returns the indexes applied.
template <typename Choose>
std::vector<int> deriveLeaves(Shape2D& shape,
                              Grammar2D& rules,
                              const std::map<int, std::vector<int>>& rules_of,
                              Choose choose) {
  std::vector<int> sequence;
  for (auto leaf = shape.leafBegin(); leaf != shape.leafEnd(); ++leaf) {
    ShapeNode& node = *leaf;
    const auto it = rules_of.find(node.data().bs.id);
    if (it == rules_of.end()) continue;
    if (sequence.size() >= static_cast<std::size_t>(kMaxSteps)) {
      throw std::invalid_argument("the grammar did not end within " + std::to_string(kMaxSteps) +
                                  " rule applications; it may recurse without end");
    }
    bindLeaf(node);
    const int index = choose(node, it->second);
    rules.rule(index).apply(node);
    sequence.push_back(index);
  }
  return sequence;
}

cv::Rect pixelRect(const Scope2D& scope, const cv::Size& size) {
  const auto p = pixelCornersFromScope(scope, size.height);
  int x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const cv::Point& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  // Corner pixels included, as the renderer paints the leaves.
  return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1) & cv::Rect(0, 0, size.width, size.height);
}

// Smooth random field in [-1, 1] of the given size, with features about `scale` pixels wide.
cv::Mat smoothNoise(const cv::Size& size, double scale) {
  const int w = std::max(2, static_cast<int>(size.width / scale) + 2);
  const int h = std::max(2, static_cast<int>(size.height / scale) + 2);
  cv::Mat coarse(h, w, CV_32F);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) coarse.at<float>(y, x) = static_cast<float>(randomUniform(-1, 1));
  }
  cv::Mat fine;
  cv::resize(coarse, fine, size, 0, 0, cv::INTER_CUBIC);
  return fine;
}

// BGR colour from RGB components.
cv::Vec3f bgr(double r, double g, double b) {
  return {static_cast<float>(b), static_cast<float>(g), static_cast<float>(r)};
}

class Painter {
 public:
  explicit Painter(const cv::Size& size) : canvas_(size, CV_32FC3, cv::Scalar::all(0)) {
    static const cv::Vec3f kWalls[] = {bgr(205, 185, 150),
                                       bgr(160, 82, 60),
                                       bgr(170, 168, 160),
                                       bgr(196, 160, 100),
                                       bgr(215, 210, 195)};
    wall_ = kWalls[randomInt(5)];
    for (int c = 0; c < 3; ++c) wall_[c] += static_cast<float>(randomUniform(-12, 12));
    wall_texture_ = smoothNoise(size, 24.0);
    light_ = smoothNoise(size, 160.0);
  }

  void paint(const std::string& class_name, const Color& color, const cv::Rect& r) {
    if (r.empty()) return;
    if (class_name == "wall") {
      paintWall(r);
    } else if (class_name == "window") {
      paintGlass(r, bgr(48, 62, 84), 2, bgr(228, 228, 222), true);
    } else if (class_name == "door") {
      paintGlass(r, bgr(88, 54, 34), 3, bgr(60, 38, 24), false);
    } else if (class_name == "sky") {
      paintSky(r);
    } else {
      const cv::Vec3f base = bgr(color.r * 0.7 + 40, color.g * 0.7 + 40, color.b * 0.7 + 40);
      fill(r, [&](int x, int y) { return base * (1.0f + 0.08f * wall_texture_.at<float>(y, x)); });
    }
  }

  cv::Mat finish(double blur_sigma, double noise) {
    for (int y = 0; y < canvas_.rows; ++y) {
      for (int x = 0; x < canvas_.cols; ++x) {
        canvas_.at<cv::Vec3f>(y, x) *= 1.0f + 0.07f * light_.at<float>(y, x);
      }
    }
    if (blur_sigma > 0.0) cv::GaussianBlur(canvas_, canvas_, cv::Size(0, 0), blur_sigma);
    cv::Mat grain(canvas_.size(), CV_32FC3);
    // Drawn from the seeded generator: OpenCV's own one is seeded once per thread, so a second
    // facade of the same seed in one process would get other grain.
    cv::RNG grain_generator(static_cast<std::uint64_t>(randomInt(INT_MAX)) + 1);
    grain_generator.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(noise));
    canvas_ += grain;
    cv::Mat out;
    canvas_.convertTo(out, CV_8UC3);
    return out;
  }

 private:
  template <typename F>
  void fill(const cv::Rect& r, F colour) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) canvas_.at<cv::Vec3f>(y, x) = colour(x, y);
    }
  }

  void paintWall(const cv::Rect& r) {
    fill(r, [&](int x, int y) {
      // Faint mortar courses every 9 rows.
      const float course = (y % 9 == 0) ? 0.93f : 1.0f;
      return wall_ * (course * (1.0f + 0.06f * wall_texture_.at<float>(y, x)));
    });
  }

  void paintSky(const cv::Rect& r) {
    const cv::Vec3f top = bgr(105, 155, 215);
    const cv::Vec3f horizon = bgr(190, 214, 238);
    fill(r, [&](int x, int y) {
      const float t = r.height > 1 ? float(y - r.y) / float(r.height - 1) : 0.0f;
      return top * (1.0f - t) + horizon * t + cv::Vec3f::all(6.0f * light_.at<float>(y, x));
    });
  }

  // Glass or panels: a vertical gradient with a diagonal reflection, inside a frame.
  void paintGlass(const cv::Rect& r,
                  const cv::Vec3f& base,
                  int frame,
                  const cv::Vec3f& frame_colour,
                  bool reflective) {
    const float phase = static_cast<float>(randomUnit());
    fill(r, [&](int x, int y) {
      const int dx = std::min(x - r.x, r.x + r.width - 1 - x);
      const int dy = std::min(y - r.y, r.y + r.height - 1 - y);
      if (std::min(dx, dy) < frame && r.width > 4 * frame && r.height > 4 * frame) {
        return frame_colour;
      }
      const float v = float(y - r.y) / float(std::max(1, r.height - 1));
      float shade = 1.15f - 0.3f * v;
      if (reflective) {
        const float d = float(x - r.x + y - r.y) / float(r.width + r.height) + phase;
        if (std::fmod(d, 1.0f) < 0.18f) shade += 0.35f;
      } else if ((y - r.y) % 23 == 0) {
        shade -= 0.15f;  // door panels
      }
      return base * shade;
    });
  }

  cv::Mat canvas_;
  cv::Vec3f wall_;
  cv::Mat wall_texture_;
  cv::Mat light_;
};

// One stroke inside a leaf, away from its frame, in the class colour.
bool paintStroke(cv::Mat& examples, const cv::Rect& r, const Color& color, int width) {
  const int margin = width / 2 + 4;
  const cv::Rect inner(r.x + margin, r.y + margin, r.width - 2 * margin, r.height - 2 * margin);
  if (inner.width < 1 || inner.height < 1) return false;
  const auto point = [&] {
    return cv::Point(inner.x + randomInt(inner.width), inner.y + randomInt(inner.height));
  };
  cv::line(examples, point(), point(), cv::Scalar(color.b, color.g, color.r), width, cv::LINE_8);
  return true;
}

}  // namespace

bool SyntheticFacadeOptions::isValid(std::string* error) const {
  std::string message;
  if (width < 16 || height < 16 || width > 20000 || height > 20000) {
    message = "size " + std::to_string(width) + "x" + std::to_string(height) +
              " must be between 16x16 and 20000x20000 pixels";
  } else if (const std::string problem = pixelCountProblem(width, height); !problem.empty()) {
    message = "size " + problem;
  } else if (terminalRuleWeight <= 0.0) {
    message = "terminalRuleWeight must be positive";
  } else if (sensorNoise < 0.0 || blurSigma < 0.0) {
    message = "sensor noise and blur must not be negative";
  } else if (strokesPerClass < 1 || strokeWidth < 1) {
    message = "at least one stroke of at least one pixel per class";
  }
  if (!message.empty() && error != nullptr) *error = message;
  return message.empty();
}

SyntheticFacade synthesizeFacade(const Grammar2D& grammar, const SyntheticFacadeOptions& options) {
  std::string error;
  if (!options.isValid(&error)) throw std::invalid_argument(error);
  std::map<int, std::vector<int>> rules_of;
  for (std::size_t i = 0; i < grammar.ruleCount(); ++i) {
    rules_of[grammar.rule(i).lhs()].push_back(static_cast<int>(i));
  }
  if (rules_of.count(Shape2D::imageSymbol().id) == 0) {
    throw std::invalid_argument("the grammar has no rule for the axiom");
  }
  setRandomSeed(options.seed);
  const cv::Size size(options.width, options.height);
  SyntheticFacade facade;
  facade.truth = Shape2D(cv::Mat(size, CV_8UC3, cv::Scalar::all(255)), "synthetic");

  Grammar2D rules = grammar;  // applying a rule changes its frozen instance
  // Façades are regular: shapes of one symbol at the same position along its split axis (the
  // windows of one column, the sills of one row) get the same rule. This is also all a learner
  // that tells states apart by symbol and position can recover.
  std::map<std::pair<int, int>, int> chosen;
  facade.sequence = deriveLeaves(
      facade.truth, rules, rules_of, [&](const ShapeNode& node, const std::vector<int>& c) {
        const int id = node.data().bs.id;
        const Scope2D& scope = node.data().scope;
        const Axis axis = grammar.axisFor(id);
        const double along = axis == Axis::X ? scope.x() : axis == Axis::Y ? scope.y() : 0.0;
        const auto key = std::make_pair(id, static_cast<int>(along + 0.5));
        const auto it = chosen.find(key);
        if (it != chosen.end()) return it->second;
        return chosen[key] = pickRule(rules, c, options.terminalRuleWeight);
      });

  Painter painter(size);
  facade.examples = cv::Mat(size, CV_8UC3, cv::Scalar::all(0));
  std::map<std::string, std::vector<std::pair<cv::Rect, Color>>> leaves_of;
  for (const ShapeNode& leaf : facade.truth.leaves()) {
    const BasicShape2D& bs = leaf.data().bs;
    const cv::Rect r = pixelRect(leaf.data().scope, size);
    painter.paint(bs.name, bs.color, r);
    if (grammar.hasNoRuleFor(bs.id) && bs.id != Shape2D::imageSymbol().id) {
      leaves_of[bs.name].emplace_back(r, bs.color);
    }
  }
  for (const auto& [name, leaves] : leaves_of) {
    int painted = 0;
    for (int attempt = 0;
         attempt < 20 * options.strokesPerClass && painted < options.strokesPerClass;
         ++attempt) {
      const auto& [r, color] =
          leaves[static_cast<std::size_t>(randomInt(static_cast<int>(leaves.size())))];
      if (paintStroke(facade.examples, r, color, options.strokeWidth)) ++painted;
    }
  }
  facade.image = painter.finish(options.blurSigma, options.sensorNoise);
  // The same tree again, on the finished picture rather than the blank canvas.
  facade.truth = Shape2D(facade.image, "synthetic");
  std::size_t position = 0;
  deriveLeaves(facade.truth, rules, rules_of, [&](const ShapeNode&, const std::vector<int>&) {
    return facade.sequence.at(position++);
  });
  return facade;
}

void writeSyntheticFacade(Kernel2D& kernel,
                          const SyntheticFacade& facade,
                          const std::string& grammar_path,
                          const std::string& prefix) {
  const std::string image_path = prefix + ".png";
  QDir().mkpath(QFileInfo(QString::fromStdString(image_path)).absolutePath());
  writeImageAtomically(image_path, facade.image);
  writeImageAtomically(prefix + "_examples.png", facade.examples);
  kernel.derivation() = facade.truth;
  kernel.derivation().setName(image_path);
  kernel.saveLabelIndexes(prefix + "_truth_labels.png");
  writeReplayFile(prefix + "_truth_sequence.txt", image_path, grammar_path, facade.sequence);
}

}  // namespace lintra
