#include "reward/gmm_classifier.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "numeric/atomic_file.h"
#include "numeric/kmeans.h"
#include "numeric/log.h"
#include "numeric/random.h"
#include "reward/reward_error.h"
#include "reward/text_reader.h"

namespace lintra {

namespace {

constexpr double kTwoPi = 6.28318;  // the constant the model's densities were defined with
constexpr int kBlock = 2048;        // samples per parallel block; fixed, so sums are too
constexpr int kMaxIterations = 1000;
constexpr int kKMeansAttempts = 10;
// Samples the K-means restarts run on, and how many of the best restarts then iterate over all
// samples.
constexpr int kStartSamples = 4096;
constexpr int kFinalists = 3;

// Integer colours stand for a ±0.5 range: a component whose samples are (almost) one colour
// gets that quantisation variance on its diagonal instead of a singular covariance that
// would give every colour, its own included, a density of 0.
constexpr double kQuantisationVariance = 1.0 / 12.0;
// Below this determinant a component's density is taken as 0 (it would be a spike).
constexpr double kMinDeterminant = 1e-8;

void regularise(GaussianComponent& c) {
  if (cv::determinant(c.covariance) < kMinDeterminant) {
    for (int d = 0; d < 3; ++d) c.covariance(d, d) += kQuantisationVariance;
  }
  c.inverse = c.covariance.inv(cv::DECOMP_LU);
}

// Calls fn(begin, end, block) for fixed blocks of [0, n) in parallel.
template <typename F>
void forEachBlock(int n, F&& fn) {
  const int blocks = (n + kBlock - 1) / kBlock;
  cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& r) {
    for (int b = r.start; b < r.end; ++b) fn(b * kBlock, std::min(n, (b + 1) * kBlock), b);
  });
}

}  // namespace

double GaussianMixture::density(const cv::Vec3d& x, const GaussianComponent& c) {
  const double det = cv::determinant(c.covariance);
  if (det < kMinDeterminant) return 0.0;
  const cv::Vec3d d = x - c.mean;
  const double q = 0.5 * d.dot(c.inverse * d);
  const double e = q <= 1e-10 ? 1.0 : std::exp(-q);
  return e / (std::sqrt(det) * std::sqrt(kTwoPi) * kTwoPi);
}

PreparedGMM::PreparedGMM(const GMMClassifier& classifier, std::vector<double> class_weights)
    : classes_(classifier.numClasses()), weights_(std::move(class_weights)) {
  weights_.resize(weights_.empty() ? 0 : classes_.size(), 1.0);
  const std::vector<GaussianMixture>& models = classifier.models();
  for (std::size_t label = 0; label < classes_.size() && label < models.size(); ++label) {
    for (const GaussianComponent& c : models[label].components()) {
      const double det = cv::determinant(c.covariance);
      classes_[label].push_back({c.weight,
                                 c.mean,
                                 c.inverse,
                                 std::sqrt(det) * std::sqrt(kTwoPi) * kTwoPi,
                                 !(det < kMinDeterminant)});
    }
  }
}

void PreparedGMM::classify(const cv::Vec3d& x, double* out) const {
  // exp(-q) is 0 in doubles beyond this: skipping it changes no value.
  constexpr double kNoDensity = 750.0;
  const int n = numClasses();
  double total = 0.0;
  for (int label = 0; label < n; ++label) {
    double l = 0.0;
    for (const Component& c : classes_[label]) {
      double density = 0.0;
      if (c.usable) {
        // d.dot(inverse * d) written out, in the order cv::Matx computes it.
        const double d0 = x[0] - c.mean[0];
        const double d1 = x[1] - c.mean[1];
        const double d2 = x[2] - c.mean[2];
        const cv::Matx33d& a = c.inverse;
        const double v0 = a(0, 0) * d0 + a(0, 1) * d1 + a(0, 2) * d2;
        const double v1 = a(1, 0) * d0 + a(1, 1) * d1 + a(1, 2) * d2;
        const double v2 = a(2, 0) * d0 + a(2, 1) * d1 + a(2, 2) * d2;
        const double q = 0.5 * (d0 * v0 + d1 * v1 + d2 * v2);
        if (!(q >= kNoDensity)) density = (q <= 1e-10 ? 1.0 : std::exp(-q)) / c.denominator;
      }
      l += c.weight * density;
    }
    if (!weights_.empty()) l *= weights_[static_cast<std::size_t>(label)];
    out[label] = l;
    total += l;
  }
  // As Histogram::normalize.
  if (total > 1e-9) {
    for (int label = 0; label < n; ++label) out[label] /= total;
  }
}

double GaussianMixture::likelihood(const cv::Vec3d& x) const {
  double l = 0.0;
  for (const GaussianComponent& c : components_) l += c.weight * density(x, c);
  return l;
}

double GaussianMixture::logLikelihood(const std::vector<cv::Vec3d>& samples,
                                      const std::vector<GaussianComponent>& components) {
  struct Prepared {
    double weight;
    cv::Vec3d mean;
    cv::Matx33d inverse;
    double norm;  // 0 for a singular component
  };
  std::vector<Prepared> p;
  for (const GaussianComponent& c : components) {
    const double det = cv::determinant(c.covariance);
    const bool singular = det * det < 1e-15;
    p.push_back({c.weight,
                 c.mean,
                 singular ? cv::Matx33d() : c.covariance.inv(cv::DECOMP_LU),
                 singular ? 0.0 : 1.0 / (std::sqrt(det) * std::sqrt(kTwoPi) * kTwoPi)});
  }
  const int n = static_cast<int>(samples.size());
  std::vector<double> partial((n + kBlock - 1) / kBlock, 0.0);
  forEachBlock(n, [&](int begin, int end, int block) {
    double s = 0.0;
    for (int i = begin; i < end; ++i) {
      double l = 0.0;
      for (const Prepared& c : p) {
        if (c.norm == 0.0) continue;
        const cv::Vec3d d = samples[i] - c.mean;
        const double q = 0.5 * d.dot(c.inverse * d);
        l += c.weight * (q <= 1e-10 ? 1.0 : std::exp(-q)) * c.norm;
      }
      s += std::log(l);
    }
    partial[block] = s;
  });
  double total = 0.0;
  for (double s : partial) total += s;
  return total;
}

std::vector<GaussianComponent> GaussianMixture::kMeansStart(const std::vector<cv::Vec3d>& samples,
                                                            int k) {
  const int n = static_cast<int>(samples.size());
  std::vector<double> values;
  values.reserve(samples.size() * 3);
  for (const cv::Vec3d& s : samples) values.insert(values.end(), s.val, s.val + 3);
  // The restarts are compared on a sample, drawn with repeats; one with fewer than k distinct
  // colours would not start, and then all samples are used.
  std::optional<KMeans> sampled;
  if (n > kStartSamples) {
    std::vector<double> drawn;
    drawn.reserve(static_cast<std::size_t>(kStartSamples) * 3);
    for (int i = 0; i < kStartSamples; ++i) {
      const cv::Vec3d& s = samples[static_cast<std::size_t>(randomInt(n))];
      drawn.insert(drawn.end(), s.val, s.val + 3);
    }
    try {
      sampled.emplace(3, std::move(drawn), k);
    } catch (const ClusteringError&) {
      sampled.reset();
    }
  }
  KMeans all(3, std::move(values), k);
  KMeans& start = sampled ? *sampled : all;
  // K-means even from k-means++ centres sometimes settles with two centres in one cluster:
  // keep the restart of least distortion. A sample ranks the restarts only roughly, so its
  // best few distinct ones are iterated over all samples and compared there.
  std::vector<std::pair<double, std::vector<double>>> restarts;
  for (int attempt = 0; attempt < kKMeansAttempts; ++attempt) {
    // One progress line per fit at the default level, not one per restart.
    start.run(attempt == 0 ? LogLevel::kInfo : LogLevel::kDebug);
    const bool seen = std::any_of(restarts.begin(), restarts.end(), [&](const auto& r) {
      return r.second == start.centres();
    });
    if (!seen) restarts.emplace_back(start.distortion(), start.centres());
  }
  std::stable_sort(restarts.begin(), restarts.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  restarts.resize(std::min<std::size_t>(restarts.size(), sampled ? kFinalists : 1));
  std::vector<double> best;
  double best_distortion = std::numeric_limits<double>::infinity();
  for (auto& [distortion, centres] : restarts) {
    all.runFrom(std::move(centres));
    if (all.distortion() < best_distortion) {
      best_distortion = all.distortion();
      best = all.centres();
    }
  }
  all.runFrom(std::move(best));

  std::vector<GaussianComponent> comps(static_cast<size_t>(k));
  const std::vector<double>& centres = all.centres();
  for (int j = 0; j < k; ++j) comps[j].mean = cv::Vec3d(&centres[static_cast<std::size_t>(j) * 3]);
  for (int i = 0; i < n; ++i) {
    GaussianComponent& c = comps[static_cast<int>(all.assignment(i))];
    c.mass += 1.0;
    const cv::Vec3d d = samples[i] - c.mean;
    c.covariance += d * d.t();
  }
  for (GaussianComponent& c : comps) {
    c.weight = c.mass / n;
    if (c.mass > 0) c.covariance *= 1.0 / c.mass;
    regularise(c);
  }
  return comps;
}

void GaussianMixture::fit(const std::vector<cv::Vec3d>& samples, int num_components) {
  components_.clear();
  num_samples_ = static_cast<int>(samples.size());
  num_iterations_ = 0;
  const int n = num_samples_;
  std::set<std::tuple<double, double, double>> distinct;
  for (const cv::Vec3d& s : samples) {
    distinct.emplace(s[0], s[1], s[2]);
    if (static_cast<int>(distinct.size()) >= num_components) break;
  }
  const int k = std::min(num_components, static_cast<int>(distinct.size()));
  if (k == 0) return;

  std::vector<GaussianComponent> comps = kMeansStart(samples, k);
  Log(LogLevel::kInfo).partial() << "Perform EM for GMM...";
  double ll = logLikelihood(samples, comps);
  const int blocks = (n + kBlock - 1) / kBlock;
  struct Sums {
    std::vector<double> mass;
    std::vector<cv::Vec3d> first;
    std::vector<cv::Matx33d> second;  // Σ r x xᵀ, centred afterwards
  };
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    // E-step and the M-step sums in one pass: Σ r (x-μ)(x-μ)ᵀ = Σ r x xᵀ - N μ μᵀ with the new
    // μ, accumulated around the old mean for numerical stability.
    std::vector<Sums> partial(static_cast<size_t>(blocks));
    forEachBlock(n, [&](int begin, int end, int block) {
      Sums s{std::vector<double>(k, 0.0),
             std::vector<cv::Vec3d>(k, cv::Vec3d()),
             std::vector<cv::Matx33d>(k, cv::Matx33d())};
      std::vector<double> r(static_cast<size_t>(k));
      for (int i = begin; i < end; ++i) {
        double row = 0.0;
        for (int j = 0; j < k; ++j) {
          r[j] = comps[j].weight * density(samples[i], comps[j]);
          row += r[j];
        }
        for (int j = 0; j < k; ++j) {
          // A sample no component explains (all densities 0) contributes nothing.
          const double rij = row > 0.0 ? r[j] / row : 0.0;
          if (rij == 0.0) continue;
          const cv::Vec3d d = samples[i] - comps[j].mean;
          s.mass[j] += rij;
          s.first[j] += rij * d;
          s.second[j] += rij * (d * d.t());
        }
      }
      partial[block] = std::move(s);
    });
    std::vector<GaussianComponent> next = comps;
    for (int j = 0; j < k; ++j) {
      double mass = 0.0;
      cv::Vec3d first;
      cv::Matx33d second;
      for (const Sums& s : partial) {
        mass += s.mass[j];
        first += s.first[j];
        second += s.second[j];
      }
      GaussianComponent& c = next[j];
      c.mass = mass;
      c.weight = mass / n;
      if (mass > 1e-12) {
        const cv::Vec3d shift = first * (1.0 / mass);
        c.mean = comps[j].mean + shift;
        c.covariance = second * (1.0 / mass) - shift * shift.t();
      } else {
        c.mean = comps[j].mean;
        c.covariance = cv::Matx33d();
      }
      regularise(c);
    }
    const double next_ll = logLikelihood(samples, next);
    if (!(next_ll > ll) || std::fabs(next_ll - ll) / std::fabs(ll) <= 1e-6) break;
    comps = std::move(next);
    ll = next_ll;
    num_iterations_ = iteration + 1;
  }
  logInfo("OK!");
  components_ = std::move(comps);
}

// ---------------------------------------------------------------------------------------------

GMMClassifier::GMMClassifier(unsigned int num_classes, unsigned int num_components)
    : IClassifier(num_classes, 0), num_components_(num_components), models_(num_classes) {}

void GMMClassifier::train(const SampleSet& samples) {
  std::map<int, std::vector<cv::Vec3d>> colours;
  for (const auto& [label, list] : samples) {
    std::vector<cv::Vec3d>& out = colours[label];
    out.reserve(list.size());
    for (const auto& x : list) out.emplace_back(x->value(0), x->value(1), x->value(2));
  }
  train(colours);
}

void GMMClassifier::train(const std::map<int, std::vector<cv::Vec3d>>& samples) {
  for (const auto& [label, list] : samples) {
    if (label < 0) continue;
    if (label >= static_cast<int>(models_.size())) models_.resize(static_cast<size_t>(label) + 1);
    if (label >= class_histogram_.size()) continue;
    GaussianMixture mixture;
    if (list.size() > num_components_) {
      mixture.fit(list, static_cast<int>(num_components_));
      class_histogram_[label] = static_cast<double>(list.size());
    }
    models_[static_cast<size_t>(label)] = std::move(mixture);
  }
}

double GMMClassifier::likelihood(const cv::Vec3d& x, int label) const {
  if (label < 0 || label >= static_cast<int>(models_.size())) return 0.0;
  return models_[static_cast<size_t>(label)].likelihood(x);
}

Histogram GMMClassifier::classify(const cv::Vec3d& x) const {
  Histogram h(static_cast<int>(num_classes_));
  for (int c = 0; c < static_cast<int>(num_classes_); ++c) h[c] = likelihood(x, c);
  h.normalize();
  return h;
}

Histogram GMMClassifier::classify(const IFeatureVector& x) const {
  return classify(cv::Vec3d(x.value(0), x.value(1), x.value(2)));
}

std::unique_ptr<IClassifier> GMMClassifier::clone() const {
  return std::make_unique<GMMClassifier>(*this);
}

void GMMClassifier::clear() {
  models_.clear();
  class_frequencies_.clear();
  class_histogram_.fill(0.0);
}

void GMMClassifier::setClassFrequencies(std::vector<double> counts) {
  if (counts.size() != num_classes_) {
    throw RewardError("class frequencies: " + std::to_string(counts.size()) + " counts for " +
                      std::to_string(num_classes_) + " classes");
  }
  for (double c : counts) {
    if (!(c >= 0.0)) throw RewardError("class frequencies: a count is negative");
  }
  class_frequencies_ = std::move(counts);
}

void GMMClassifier::write(std::ostream& out, const std::map<int, std::string>* names) const {
  out << num_classes_ << " " << num_components_ << "\n";
  for (size_t label = 0; label < models_.size(); ++label) {
    if (names) {
      const auto it = names->find(static_cast<int>(label));
      if (it == names->end()) continue;
      out << it->second << "\n";
    }
    const auto& comps = models_[label].components();
    out << comps.size() << "\n";
    for (const GaussianComponent& c : comps) {
      out << c.weight << "\n3\n";
      for (int d = 0; d < 3; ++d) out << c.mean[d] << " ";
      out << "\n";
      for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) out << c.covariance(r, col) << " ";
      }
      out << "\n";
    }
    out << "\n";
  }
  if (class_frequencies_.empty()) return;
  // After the mixtures, where a reader of the mixtures alone stops.
  std::size_t count = class_frequencies_.size();
  if (names) {
    count = 0;
    for (std::size_t label = 0; label < class_frequencies_.size(); ++label)
      count += names->count(static_cast<int>(label));
  }
  out << "frequencies " << count << "\n";
  for (std::size_t label = 0; label < class_frequencies_.size(); ++label) {
    if (names) {
      const auto it = names->find(static_cast<int>(label));
      if (it == names->end()) continue;
      out << it->second << " ";
    }
    // Pixel counts run to millions: written in full (and any value exactly), not to 6 digits.
    out << std::setprecision(std::numeric_limits<double>::max_digits10) << class_frequencies_[label]
        << std::setprecision(6) << "\n";
  }
}

void GMMClassifier::save(const std::string& file_name) const {
  try {
    writeFileAtomically(file_name, [&](std::ostream& out) { write(out, nullptr); });
  } catch (const FileWriteError& e) {
    throw RewardError(std::string("cannot write GMM file ") + e.what());
  }
}

void GMMClassifier::saveWithNames(const std::string& file_name,
                                  const std::map<int, std::string>& names) const {
  try {
    writeFileAtomically(file_name, [&](std::ostream& out) { write(out, &names); });
  } catch (const FileWriteError& e) {
    throw RewardError(std::string("cannot write GMM file ") + e.what());
  }
}

void GMMClassifier::load(const std::string& file_name) { read(file_name, nullptr); }

void GMMClassifier::loadWithNames(const std::string& file_name,
                                  const std::map<std::string, int>& labels) {
  read(file_name, &labels);
}

void GMMClassifier::read(const std::string& file_name, const std::map<std::string, int>* labels) {
  detail::TextReader in(file_name);
  const auto n =
      static_cast<int>(in.integer(in.number("the class count"), 1, 100000, "class count"));
  const auto k = static_cast<unsigned int>(
      in.integer(in.number("the component count"), 1, 10000, "component count"));
  int num_classes = n;
  if (labels) {
    for (const auto& [name, label] : *labels) num_classes = std::max(num_classes, label + 1);
    num_classes = static_cast<int>(labels->size());
  }
  std::vector<GaussianMixture> models(static_cast<size_t>(num_classes));
  std::vector<bool> seen(static_cast<size_t>(num_classes), false);
  long total_components = 0;
  for (int m = 0; m < n; ++m) {
    int label = m;
    std::string what = "mixture " + std::to_string(m + 1);
    if (labels) {
      const std::string name = in.word("the class name of mixture " + std::to_string(m + 1));
      const auto it = labels->find(name);
      if (it == labels->end()) in.fail("'" + name + "' is not a class of the grammar");
      label = it->second;
      if (label < 0 || label >= num_classes) in.fail("class '" + name + "' has no label");
      if (seen[static_cast<size_t>(label)]) in.fail("class '" + name + "' appears twice");
      seen[static_cast<size_t>(label)] = true;
      what += " ('" + name + "')";
    }
    const long count =
        in.integer(in.number("the component count of " + what), 0, 10000, "component count");
    std::vector<GaussianComponent>& comps = models[static_cast<size_t>(label)].components();
    double total_weight = 0.0;
    for (long j = 0; j < count; ++j) {
      GaussianComponent c;
      c.weight = in.number("a component weight of " + what);
      if (c.weight < 0) in.fail("negative component weight in " + what);
      total_weight += c.weight;
      in.integer(in.number("the dimension of " + what), 3, 3, "dimension");
      for (int d = 0; d < 3; ++d) c.mean[d] = in.number("a mean value of " + what);
      for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col)
          c.covariance(r, col) = in.number("a covariance value of " + what);
      }
      // The reader takes finite numbers only; a singular component (or one whose determinant
      // overflows) would still give a density of 0 (or NaN) everywhere.
      const double det = cv::determinant(c.covariance);
      if (!std::isfinite(det) || det < kMinDeterminant) {
        in.fail("component " + std::to_string(j + 1) + " of " + what +
                " has a singular covariance (determinant " + std::to_string(det) + ")");
      }
      c.inverse = c.covariance.inv(cv::DECOMP_LU);
      comps.push_back(c);
    }
    if (count > 0 && total_weight <= 0) in.fail("the component weights of " + what + " are all 0");
    total_components += count;
  }
  std::vector<double> frequencies;
  if (const std::optional<std::string> keyword = in.optionalWord()) {
    if (*keyword != "frequencies")
      in.fail("unexpected text '" + *keyword + "' after the last mixture");
    const long count = in.integer(in.number("the count of class frequencies"),
                                  labels ? 0 : n,
                                  labels ? num_classes : n,
                                  "count of class frequencies");
    frequencies.assign(static_cast<size_t>(num_classes), 0.0);
    std::vector<bool> counted(static_cast<size_t>(num_classes), false);
    for (long i = 0; i < count; ++i) {
      int label = static_cast<int>(i);
      std::string what = "the frequency of class " + std::to_string(i + 1);
      if (labels) {
        const std::string name = in.word("the class name of frequency " + std::to_string(i + 1));
        const auto it = labels->find(name);
        if (it == labels->end()) in.fail("'" + name + "' is not a class of the grammar");
        label = it->second;
        if (label < 0 || label >= num_classes) in.fail("class '" + name + "' has no label");
        if (counted[static_cast<size_t>(label)])
          in.fail("class '" + name + "' has two frequencies");
        what = "the frequency of class '" + name + "'";
      }
      counted[static_cast<size_t>(label)] = true;
      const double v = in.number(what);
      if (v < 0) in.fail(what + " is negative");
      frequencies[static_cast<size_t>(label)] = v;
    }
    if (!in.atEnd()) in.fail("unexpected text after the class frequencies");
  }
  if (total_components == 0) {
    in.fail("no mixture has a component: every colour would score alike for every class");
  }
  num_classes_ = static_cast<unsigned int>(num_classes);
  num_components_ = k;
  models_ = std::move(models);
  class_frequencies_ = std::move(frequencies);
  if (class_histogram_.size() != num_classes) class_histogram_ = Histogram(num_classes);
}

}  // namespace lintra
