// GMM fitting (K = 3, 3-D, 50,000 samples) against cv::ml::EM on the same samples; both final
// log-likelihoods are evaluated with the same function and reported as counters. The K-means
// start of the fit alone against cv::kmeans with k-means++ centres and as many attempts, whose
// start the same covariances are computed from; both starts' log-likelihoods are counters too.
#include <benchmark/benchmark.h>

#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>
#include <random>
#include <sstream>

#include "numeric/random.h"
#include "reward/gmm_classifier.h"

namespace {

using lintra::GaussianComponent;
using lintra::GaussianMixture;

// Builds the samples on the first call and returns the same vector afterwards, so every benchmark
// in a process works on identical data.
const std::vector<cv::Vec3d>& samples() {
  static const std::vector<cv::Vec3d> kSamples = [] {
    std::mt19937 rng(1);
    std::normal_distribution<double> n(0.0, 1.0);
    const cv::Vec3d means[3] = {{60, 50, 40}, {150, 120, 90}, {200, 210, 230}};
    const double sigma[3] = {12, 20, 8};
    std::vector<cv::Vec3d> out;
    for (int i = 0; i < 50000; ++i) {
      // Cycling through the three clusters gives them 16667, 16667 and 16666 samples.
      const int c = i % 3;
      // The middle channel mixes two independent draws, so its variance is 0.49 + 0.09 = 0.58 of
      // the others': with sigma 20 it spreads by about 15.2.
      out.push_back(means[c] + sigma[c] * cv::Vec3d(n(rng), n(rng) * 0.7 + n(rng) * 0.3, n(rng)));
    }
    return out;
  }();
  return kSamples;
}

// Reseeds before each fit so that iterations repeat the same random start. The likelihood is
// computed inside the timed loop, as in BM_OpenCvEm, so both times include it.
void BM_LintraGmmFit(benchmark::State& state) {
  double ll = 0.0;
  for (auto _ : state) {
    lintra::setRandomSeed(5);
    GaussianMixture m;
    std::ostringstream quiet;
    // Captures what the fit prints. The old buffer must be back before the iteration ends, because
    // quiet is destroyed there.
    auto* old = std::cout.rdbuf(quiet.rdbuf());
    m.fit(samples(), 3);
    std::cout.rdbuf(old);
    ll = GaussianMixture::logLikelihood(samples(), m.components());
    state.counters["em_iterations"] = m.numIterations();
  }
  state.counters["log_likelihood"] = ll;
}
BENCHMARK(BM_LintraGmmFit)->Unit(benchmark::kMillisecond)->Iterations(5);

// Copies the samples to one row each before timing; the timed loop covers training and the
// conversion to GaussianComponent, which lets logLikelihood score both fits.
void BM_OpenCvEm(benchmark::State& state) {
  cv::Mat data(static_cast<int>(samples().size()), 3, CV_64F);
  for (int i = 0; i < data.rows; ++i)
    for (int d = 0; d < 3; ++d) data.at<double>(i, d) = samples()[i][d];
  double ll = 0.0;
  for (auto _ : state) {
    cv::theRNG().state = 5;
    auto em = cv::ml::EM::create();
    em->setClustersNumber(3);
    // Full covariance matrices, not just diagonals; all nine entries are copied below.
    em->setCovarianceMatrixType(cv::ml::EM::COV_MAT_GENERIC);
    // Stops at 1000 iterations or at a change below 1e-6, whichever comes first.
    em->setTermCriteria(
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 1000, 1e-6));
    em->trainEM(data);
    std::vector<cv::Mat> covs;
    em->getCovs(covs);
    const cv::Mat means = em->getMeans();
    const cv::Mat weights = em->getWeights();
    std::vector<GaussianComponent> comps(3);
    for (int j = 0; j < 3; ++j) {
      // Weights come as one row with a column per cluster, means as one row per cluster.
      comps[j].weight = weights.at<double>(0, j);
      for (int d = 0; d < 3; ++d) comps[j].mean[d] = means.at<double>(j, d);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) comps[j].covariance(r, c) = covs[j].at<double>(r, c);
    }
    ll = GaussianMixture::logLikelihood(samples(), comps);
  }
  state.counters["log_likelihood"] = ll;
}
BENCHMARK(BM_OpenCvEm)->Unit(benchmark::kMillisecond)->Iterations(5);

// Times the start alone; the likelihood of the last start is computed after the loop, outside the
// timing.
void BM_LintraKMeansStart(benchmark::State& state) {
  std::vector<GaussianComponent> start;
  for (auto _ : state) {
    lintra::setRandomSeed(5);
    std::ostringstream quiet;
    auto* old = std::cout.rdbuf(quiet.rdbuf());
    start = GaussianMixture::kMeansStart(samples(), 3);
    std::cout.rdbuf(old);
  }
  state.counters["log_likelihood"] = GaussianMixture::logLikelihood(samples(), start);
}
BENCHMARK(BM_LintraKMeansStart)->Unit(benchmark::kMillisecond)->Iterations(20);

// cv::kmeans takes single-precision samples; the conversion is outside the timing.
void BM_OpenCvKMeansStart(benchmark::State& state) {
  cv::Mat data(static_cast<int>(samples().size()), 3, CV_32F);
  for (int i = 0; i < data.rows; ++i)
    for (int d = 0; d < 3; ++d) data.at<float>(i, d) = static_cast<float>(samples()[i][d]);
  cv::Mat labels;
  cv::Mat centres;
  for (auto _ : state) {
    cv::theRNG().state = 5;
    // Runs 10 attempts and keeps the labels of the most compact one.
    cv::kmeans(data,
               3,
               labels,
               cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-3),
               10,
               cv::KMEANS_PP_CENTERS,
               centres);
  }
  // Rebuilds the components from the labels and the double-precision samples, outside the timing;
  // centres is not used. The sums rely on new components starting at zero.
  std::vector<GaussianComponent> start(3);
  for (int i = 0; i < data.rows; ++i) {
    GaussianComponent& c = start[labels.at<int>(i)];
    c.mass += 1.0;
    for (int d = 0; d < 3; ++d) c.mean[d] += samples()[i][d];
  }
  for (GaussianComponent& c : start) c.mean *= 1.0 / c.mass;
  // Needs a second pass because deviations are taken from the finished means. Each sample adds its
  // outer product over the cluster's mass, giving the covariance divided by n, not n - 1.
  for (int i = 0; i < data.rows; ++i) {
    GaussianComponent& c = start[labels.at<int>(i)];
    const cv::Vec3d d = samples()[i] - c.mean;
    c.covariance += d * d.t() * (1.0 / c.mass);
  }
  // The masses add up to the number of samples, so the weights add up to 1: 20000 of 50000 samples
  // give 0.4.
  for (GaussianComponent& c : start) c.weight = c.mass / data.rows;
  state.counters["log_likelihood"] = GaussianMixture::logLikelihood(samples(), start);
}
BENCHMARK(BM_OpenCvKMeansStart)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
