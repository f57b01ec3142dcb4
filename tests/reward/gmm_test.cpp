#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>

#include "numeric/random.h"
#include "reward/gmm_classifier.h"
#include "reward/gmm_reward.h"
#include "reward/reward_error.h"
#include "reward_fixtures.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::facadeClasses;
using test::scratchDir;
using test::writeImage;

const cv::Vec3d kMeans[2][3] = {{{40, 40, 40}, {120, 60, 30}, {200, 200, 60}},
                                {{30, 90, 200}, {200, 40, 180}, {90, 220, 220}}};

std::vector<cv::Vec3d> draw(int label, int n, std::mt19937& rng) {
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<cv::Vec3d> out;
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d& m = kMeans[label][i % 3];
    out.emplace_back(m[0] + noise(rng), m[1] + noise(rng), m[2] + noise(rng));
  }
  return out;
}

TEST(GMMClassifier, RecoversKnownGaussiansAndClassifiesHeldOutSamples) {
  std::mt19937 rng(7);
  std::map<int, std::vector<cv::Vec3d>> train{{0, draw(0, 1500, rng)}, {1, draw(1, 1500, rng)}};
  GMMClassifier gmm(2, 3);
  test::LogCapture logged;
  gmm.train(train);
  EXPECT_THAT(logged.text(), testing::HasSubstr("Perform EM for GMM...OK!"));
  EXPECT_EQ(gmm.classHistogram()[0], 1500.0);
  for (int label = 0; label < 2; ++label) {
    const auto& comps = gmm.models()[label].components();
    ASSERT_EQ(comps.size(), 3u);
    for (const cv::Vec3d& truth : kMeans[label]) {
      double nearest = 1e9;
      for (const auto& c : comps) nearest = std::min(nearest, cv::norm(c.mean - truth));
      EXPECT_LT(nearest, 2.0) << "label " << label;
    }
    double weights = 0.0;
    for (const auto& c : comps) weights += c.weight;
    EXPECT_NEAR(weights, 1.0, 1e-9);
  }
  int right = 0;
  for (int label = 0; label < 2; ++label) {
    for (const cv::Vec3d& x : draw(label, 500, rng)) right += gmm.classify(x).argmax() == label;
  }
  EXPECT_GE(right, 950);
}

TEST(GMMClassifier, EmNeverLowersTheLikelihoodOfTheKMeansStart) {
  std::mt19937 rng(3);
  const std::vector<cv::Vec3d> samples = draw(0, 900, rng);
  const test::LogCapture quiet;
  GaussianMixture mixture;
  mixture.fit(samples, 3);
  // A single-component fit is the sample mean and covariance: a mixture must beat it.
  GaussianMixture single;
  single.fit(samples, 1);
  EXPECT_GT(GaussianMixture::logLikelihood(samples, mixture.components()),
            GaussianMixture::logLikelihood(samples, single.components()));
  EXPECT_GE(mixture.numIterations(), 0);
}

TEST(GMMClassifier, KMeansRestartsOfAFitShowOneProgressLineAtTheDefaultLevel) {
  std::mt19937 rng(5);
  const std::vector<cv::Vec3d> samples = draw(0, 300, rng);
  const test::LogLine kmeans{LogLevel::kInfo, "KMeans Clustering...OK!"};
  const test::LogLine em{LogLevel::kInfo, "Perform EM for GMM...OK!"};
  {
    test::LogCapture logged;
    GaussianMixture().fit(samples, 3);
    EXPECT_EQ(logged.lines(), (std::vector<test::LogLine>{kmeans, em}));
  }
  // The other restarts are debug lines of the same text.
  const ScopedLogLevel verbose(LogLevel::kDebug);
  test::LogCapture logged;
  GaussianMixture().fit(samples, 3);
  const std::vector<test::LogLine> lines = logged.lines();
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines.front(), kmeans);
  EXPECT_EQ(lines.back(), em);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], (test::LogLine{LogLevel::kDebug, kmeans.text})) << i;
  }
}

// More samples than the start's sample: the restarts run on a draw of them, the best one over
// all of them. The start alone must already find the three colours and their shares.
TEST(GMMClassifier, KMeansStartOnManySamplesFindsTheClusters) {
  std::mt19937 rng(11);
  std::vector<cv::Vec3d> samples = draw(1, 30000, rng);
  setRandomSeed(4);
  const test::LogCapture quiet;
  const std::vector<GaussianComponent> start = GaussianMixture::kMeansStart(samples, 3);
  ASSERT_EQ(start.size(), 3u);
  for (const cv::Vec3d& truth : kMeans[1]) {
    int nearest = 0;
    for (int j = 1; j < 3; ++j)
      if (cv::norm(start[j].mean - truth) < cv::norm(start[nearest].mean - truth)) nearest = j;
    EXPECT_LT(cv::norm(start[nearest].mean - truth), 1.0);
    EXPECT_NEAR(start[nearest].weight, 1.0 / 3.0, 0.01);
    EXPECT_NEAR(start[nearest].covariance(0, 0), 36.0, 4.0);
  }
  // Same seed, same start.
  setRandomSeed(4);
  const std::vector<GaussianComponent> again = GaussianMixture::kMeansStart(samples, 3);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(again[j].mean, start[j].mean);
    EXPECT_EQ(again[j].covariance, start[j].covariance);
  }
}

// Two colours of one sample each among 20,000: a draw of a few thousand misses them, and the
// start must still give each its own component.
TEST(GMMClassifier, KMeansStartKeepsColoursTheSampleMisses) {
  std::vector<cv::Vec3d> samples(20000, cv::Vec3d(100, 100, 100));
  samples[777] = cv::Vec3d(10, 200, 30);
  samples[15000] = cv::Vec3d(250, 5, 5);
  for (unsigned seed : {1u, 2u, 3u}) {
    setRandomSeed(seed);
    const test::LogCapture quiet;
    const std::vector<GaussianComponent> start = GaussianMixture::kMeansStart(samples, 3);
    ASSERT_EQ(start.size(), 3u);
    std::vector<double> masses;
    for (const GaussianComponent& c : start) masses.push_back(c.mass);
    std::sort(masses.begin(), masses.end());
    EXPECT_EQ(masses, (std::vector<double>{1.0, 1.0, 19998.0})) << "seed " << seed;
  }
}

TEST(GMMClassifier, FewSamplesOrFlatColoursNeitherHangNorGiveZero) {
  GMMClassifier gmm(3, 3);
  std::map<int, std::vector<cv::Vec3d>> train;
  train[0] = std::vector<cv::Vec3d>(3, cv::Vec3d(10, 10, 10));    // N = K: not fitted
  train[1] = std::vector<cv::Vec3d>(50, cv::Vec3d(200, 10, 10));  // one flat colour
  for (int i = 0; i < 40; ++i) train[2].emplace_back(10 + (i % 2) * 100, 200, 10);  // two colours
  {
    const test::LogCapture quiet;
    gmm.train(train);
  }
  EXPECT_FALSE(gmm.models()[0].isFitted());
  EXPECT_EQ(gmm.classHistogram()[0], 1.0) << "unfitted: the bin keeps its value";
  EXPECT_EQ(gmm.models()[1].components().size(), 1u);
  EXPECT_EQ(gmm.models()[2].components().size(), 2u);
  EXPECT_EQ(gmm.classify(cv::Vec3d(200, 10, 10)).argmax(), 1);
  EXPECT_EQ(gmm.classify(cv::Vec3d(110, 200, 10)).argmax(), 2);
  EXPECT_EQ(gmm.likelihood(cv::Vec3d(10, 10, 10), 0), 0.0);
}

TEST(GMMClassifier, ModelFileWithNamesRoundTrips) {
  std::mt19937 rng(11);
  GMMClassifier gmm(2, 3);
  {
    const test::LogCapture quiet;
    gmm.train(
        std::map<int, std::vector<cv::Vec3d>>{{0, draw(0, 600, rng)}, {1, draw(1, 600, rng)}});
  }
  const std::string file = (scratchDir("gmmfile") / "model.txt").string();
  gmm.saveWithNames(file, {{0, "window"}, {1, "wall"}});
  // Read back into other labels: each mixture goes where its name says.
  GMMClassifier back(2, 3);
  back.loadWithNames(file, {{"window", 1}, {"wall", 0}, {"sky", 2}});
  ASSERT_EQ(back.models().size(), 3u);
  EXPECT_FALSE(back.models()[2].isFitted());
  for (int label = 0; label < 2; ++label) {
    const auto& a = gmm.models()[label].components();
    const auto& b = back.models()[1 - label].components();
    ASSERT_EQ(a.size(), b.size());
    for (size_t j = 0; j < a.size(); ++j) {
      EXPECT_NEAR(a[j].weight, b[j].weight, 1e-5 * a[j].weight);
      for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(a[j].mean[d], b[j].mean[d], 1e-5 * std::fabs(a[j].mean[d]));
      for (int r = 0; r < 9; ++r) {
        EXPECT_NEAR(a[j].covariance.val[r],
                    b[j].covariance.val[r],
                    1e-5 * std::fabs(a[j].covariance.val[r]) + 1e-9);
      }
    }
  }
  EXPECT_THROW(back.loadWithNames(file, {{"wall", 0}}), RewardError) << "window is no class";
}

TEST(GMMClassifier, ClassFrequenciesFollowTheirNamesAndOldFilesHaveNone) {
  std::mt19937 rng(13);
  GMMClassifier gmm(2, 3);
  {
    const test::LogCapture quiet;
    gmm.train(
        std::map<int, std::vector<cv::Vec3d>>{{0, draw(0, 100, rng)}, {1, draw(1, 100, rng)}});
  }
  EXPECT_TRUE(gmm.classFrequencies().empty()) << "samples alone are no frequencies";
  gmm.setClassFrequencies({12345678, 9});
  const auto dir = scratchDir("gmmfreq");
  const std::string named = (dir / "named.txt").string();
  const std::string plain = (dir / "plain.txt").string();
  gmm.saveWithNames(named, {{0, "window"}, {1, "wall"}});
  gmm.save(plain);
  GMMClassifier back(2, 3);
  back.loadWithNames(named, {{"window", 1}, {"wall", 0}, {"sky", 2}});
  EXPECT_THAT(back.classFrequencies(), testing::ElementsAre(9, 12345678, 0));
  back.load(plain);
  EXPECT_THAT(back.classFrequencies(), testing::ElementsAre(12345678, 9));
  // A file without the section (every file before it existed) reads as it did.
  std::ifstream in(named);
  std::stringstream text;
  text << in.rdbuf();
  const std::string old = text.str().substr(0, text.str().find("frequencies"));
  std::ofstream((dir / "old.txt").string()) << old;
  back.loadWithNames((dir / "old.txt").string(), {{"window", 0}, {"wall", 1}});
  EXPECT_TRUE(back.classFrequencies().empty());
  EXPECT_EQ(back.models()[1].components().size(), 3u);
  EXPECT_THROW(gmm.setClassFrequencies({1, 2, 3}), RewardError);
  EXPECT_THROW(gmm.setClassFrequencies({1, -2}), RewardError);

  const struct {
    std::string section;
    std::string message;
  } bad[] = {
      {"frequencies 2\nwall 5\nroof 7\n", "'roof' is not a class of the grammar"},
      {"frequencies 2\nwall 5\nwall 7\n", "class 'wall' has two frequencies"},
      {"frequencies 1\nwall -5\n", "is negative"},
      {"frequencies 2\nwall 5\n", "unexpected end of file"},
      {"frequencies 1\nwall 5\nextra\n", "unexpected text after the class frequencies"},
      {"priors 1\nwall 5\n", "unexpected text 'priors' after the last mixture"},
  };
  for (const auto& c : bad) {
    const std::string file = (dir / "bad.txt").string();
    std::ofstream(file) << old << c.section;
    try {
      back.loadWithNames(file, {{"window", 0}, {"wall", 1}});
      ADD_FAILURE() << c.section;
    } catch (const RewardError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(c.message)) << c.section;
    }
  }
}

TEST(GMMReward, TwoColourImageClassifiesTwoColoursAndFarColoursScoreUniform) {
  const auto dir = scratchDir("gmmreward");
  const std::string image_file = writeImage(dir, "img.png", test::redBlueHalves());
  // Example: left half painted "window", right half "wall".
  Array<unsigned char> example(12, 12, 3);
  for (int x = 0; x < 12; ++x) {
    for (int y = 0; y < 12; ++y) {
      const Color c = x < 6 ? Color(0, 0, 128) : Color(128, 0, 0);
      example(x, y, 0) = c.r;
      example(x, y, 1) = c.g;
      example(x, y, 2) = c.b;
    }
  }
  const test::LogCapture quiet;
  GMMReward learnt(image_file, facadeClasses(), example, 3, "");
  EXPECT_EQ(learnt.name(), "gmm");
  const std::string model = (dir / "model.txt").string();
  std::map<int, std::string> names;
  for (const auto& [n, l] : learnt.labels()) names[l] = n;
  learnt.classifier().saveWithNames(model, names);

  cv::Mat two(5, 7, CV_8UC3, cv::Scalar(30, 30, 200));
  two(cv::Rect(0, 0, 3, 5)).setTo(cv::Scalar(250, 250, 250));
  GMMReward read(writeImage(dir, "two.png", two), facadeClasses(), model, 3, "");
  EXPECT_EQ(read.numClassified(), 2);
  // Door and sky have no mixture; a colour no mixture explains scores 1/4 for every class.
  for (const auto& [name, map] : read.scores()) EXPECT_DOUBLE_EQ(map(0, 2), 0.25) << name;
  EXPECT_NEAR(read.scores().at("window")(6, 2), 1.0, 1e-9);
  const Array<double> all = read.likelihoods();
  EXPECT_EQ(all.dimensions(), (std::vector<int>{7, 5, 4}));
  read.releaseIntegrals();
  EXPECT_TRUE(read.classifier().models().empty());

  // Examples without a stroke in a class colour would give a flat reward: refused.
  const Array<unsigned char> unpainted(12, 12, 3);
  try {
    GMMReward(image_file, facadeClasses(), unpainted, 3, "");
    ADD_FAILURE() << "learnt from no stroke";
  } catch (const RewardError& e) {
    EXPECT_STREQ(e.what(),
                 "the example label image has no pixel painted in a class colour of the grammar");
  }
}

}  // namespace
}  // namespace lintra
