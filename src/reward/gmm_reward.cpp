#include "reward/gmm_reward.h"

#include <algorithm>
#include <cstdint>

#include "reward/reward_error.h"

namespace lintra {

GMMReward::GMMReward(const std::string& image_file,
                     const ClassMap& classes,
                     const std::string& model_file,
                     int num_components,
                     const std::string& prefix,
                     ClassPriors priors)
    : IReward(image_file, classes, prefix), components_(num_components), classifier_(2, 3) {
  classifier_.clear();
  classifier_.loadWithNames(model_file, labels_);
  components_ = static_cast<int>(classifier_.numComponents());
  choosePriors(priors, model_file);
  computeScores();
}

GMMReward::GMMReward(const std::string& image_file,
                     const ClassMap& classes,
                     const Array<unsigned char>& example,
                     int num_components,
                     const std::string& prefix,
                     ClassPriors priors)
    : IReward(image_file, classes, prefix), components_(num_components), classifier_(2, 3) {
  if (priors == ClassPriors::kLearnt) {
    throw RewardError(
        "learnt class priors need a model trained on label images (train-gmm): painted "
        "examples give stroke counts, not class frequencies");
  }
  if (example.numDimensions() != 3 || example.dimension(2) < 3 || example.dimension(0) != width() ||
      example.dimension(1) != height()) {
    throw RewardError("the example label image is " + std::to_string(example.dimension(0)) + "x" +
                      std::to_string(example.dimension(1)) + ", the image " +
                      std::to_string(width()) + "x" + std::to_string(height()));
  }
  std::map<int, std::vector<cv::Vec3d>> samples;
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      const Color c(example(x, y, 0), example(x, y, 1), example(x, y, 2));
      const auto it = classes_.find(c);
      if (it != classes_.end()) samples[labels_.at(it->second)].push_back(feature(x, y));
    }
  }
  // Nothing to learn from: every colour would score alike for every class.
  if (samples.empty()) {
    throw RewardError(
        "the example label image has no pixel painted in a class colour of the "
        "grammar");
  }
  classifier_ = GMMClassifier(static_cast<unsigned int>(labels_.size()),
                              static_cast<unsigned int>(components_));
  classifier_.train(samples);
  choosePriors(priors, "");
  computeScores();
}

void GMMReward::choosePriors(ClassPriors priors, const std::string& model_file) {
  const std::size_t n = labels_.size();
  priors_.clear();
  if (priors == ClassPriors::kLearnt) {
    const std::vector<double>& counts = classifier_.classFrequencies();
    if (counts.size() != n) {
      throw RewardError(model_file +
                        " stores no class frequencies (a model learnt from painted examples, or "
                        "trained before train-gmm stored them): train it again with train-gmm, "
                        "or use equal priors");
    }
    priors_ = priorsFromCounts(counts);
  }
  class_priors_.clear();
  for (const auto& [name, label] : labels_) {
    class_priors_[name] =
        priors_.empty() ? 1.0 / static_cast<double>(n) : priors_[static_cast<std::size_t>(label)];
  }
}

std::unique_ptr<IReward> GMMReward::clone() const {
  return std::unique_ptr<IReward>(new GMMReward(*this));
}

void GMMReward::releaseIntegrals() {
  IReward::releaseIntegrals();
  classifier_.clear();
}

cv::Vec3d GMMReward::feature(int x, int y) const {
  const unsigned char* p = image_.ptr<unsigned char>(y) + x * image_.channels();
  if (image_.channels() < 3) return {double(p[0]), double(p[0]), double(p[0])};
  return {double(p[2]), double(p[1]), double(p[0])};
}

void GMMReward::computeScores() {
  const int w = width();
  const int h = height();
  const int n = static_cast<int>(labels_.size());
  // One classification per distinct colour. Colours are 24-bit keys: a bit set over all keys
  // with a rank table maps each present colour to its index in key order, in O(1) per pixel and
  // 3 MB whatever the image.
  constexpr size_t kWords = (size_t{1} << 24) / 64;
  std::vector<std::uint64_t> present(kWords, 0);
  const auto key_of = [](const cv::Vec3d& f) {
    return (std::uint32_t(f[0]) << 16) | (std::uint32_t(f[1]) << 8) | std::uint32_t(f[2]);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t key = key_of(feature(x, y));
      present[key >> 6] |= std::uint64_t{1} << (key & 63);
    }
  }
  std::vector<std::uint32_t> rank(kWords);
  std::vector<cv::Vec3d> colours;
  for (size_t word = 0; word < kWords; ++word) {
    rank[word] = static_cast<std::uint32_t>(colours.size());
    for (std::uint64_t bits = present[word]; bits; bits &= bits - 1) {
      const auto key =
          static_cast<std::uint32_t>(word * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
      colours.emplace_back(double(key >> 16), double((key >> 8) & 255), double(key & 255));
    }
  }
  const auto index_of = [&](std::uint32_t key) {
    const std::uint64_t below = present[key >> 6] & ((std::uint64_t{1} << (key & 63)) - 1);
    return rank[key >> 6] + static_cast<std::uint32_t>(__builtin_popcountll(below));
  };
  num_classified_ = static_cast<int>(colours.size());
  // A colour no mixture explains keeps the priors: 1/n each when they are equal.
  std::vector<double> posterior(colours.size() * static_cast<size_t>(n), 1.0 / n);
  // Posterior ∝ prior × likelihood: weights n · prior, so that equal priors weigh nothing.
  std::vector<double> weights;
  if (!priors_.empty()) {
    for (std::size_t i = 0; i < colours.size(); ++i) {
      std::copy(
          priors_.begin(), priors_.end(), posterior.begin() + static_cast<std::ptrdiff_t>(i * n));
    }
    for (double p : priors_) weights.push_back(p * n);
  }
  const PreparedGMM prepared(classifier_, weights);
  const int m = prepared.numClasses();
  cv::parallel_for_(cv::Range(0, static_cast<int>(colours.size())), [&](const cv::Range& r) {
    std::vector<double> hist(static_cast<size_t>(m));
    for (int i = r.start; i < r.end; ++i) {
      prepared.classify(colours[i], hist.data());
      double sum = 0.0;
      for (double v : hist) sum += v;
      if (sum > 0.5) {
        for (int c = 0; c < n && c < m; ++c) posterior[static_cast<size_t>(i) * n + c] = hist[c];
      }
    }
  });
  // Colour index of every pixel, row by row as the image lies...
  std::vector<std::uint32_t> index(static_cast<size_t>(w) * h);
  forEachRow([&](int y) {
    std::uint32_t* row = &index[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) row[x] = index_of(key_of(feature(x, y)));
  });
  // ...then the maps column by column as they lie (x is their outer index): writing them along
  // image rows strided every store by a whole column.
  std::vector<std::pair<double*, int>> maps;
  for (const auto& [class_name, label] : labels_) {
    maps.emplace_back(scoreMap(class_name).data(), label);
  }
  cv::parallel_for_(cv::Range(0, w), [&](const cv::Range& columns) {
    for (int x = columns.start; x < columns.end; ++x) {
      for (const auto& [map, label] : maps) {
        double* column = map + static_cast<size_t>(x) * h;
        for (int y = 0; y < h; ++y) {
          column[y] = posterior[static_cast<size_t>(index[static_cast<size_t>(y) * w + x]) * n +
                                static_cast<size_t>(label)];
        }
      }
    }
  });
  buildIntegrals();
}

Array<double> GMMReward::likelihood(const Array<int>& labelling) const {
  Array<double> out(width(), height());
  forEachRow([&](int y) {
    for (int x = 0; x < width(); ++x) {
      if (x < labelling.dimension(0) && y < labelling.dimension(1)) {
        out(x, y) = classifier_.likelihood(feature(x, y), labelling(x, y));
      }
    }
  });
  return out;
}

Array<double> GMMReward::likelihoods() const {
  const int n = static_cast<int>(labels_.size());
  Array<double> out(width(), height(), n);
  forEachRow([&](int y) {
    for (int x = 0; x < width(); ++x) {
      for (int c = 0; c < n; ++c) out(x, y, c) = classifier_.likelihood(feature(x, y), c);
    }
  });
  return out;
}

}  // namespace lintra
