// Array filters against OpenCV on the same 1024x768 data, in the same run. The inputs are made
// before each timing loop: the first benchmark would otherwise time their construction.
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "numeric/array.h"

namespace {

constexpr int kD0 = 1024;
constexpr int kD1 = 768;

const lintra::Array<double>& input() {
  static const lintra::Array<double> a = [] {
    lintra::Array<double> r(kD0, kD1);
    for (int i = 0; i < r.size(); ++i) r[i] = std::fmod(i * 0.6180339887, 1.0) * 255.0;
    return r;
  }();
  return a;
}

// The same values as a d0 x d1 matrix (the array's storage order).
const cv::Mat& inputMat() {
  static const cv::Mat m = cv::Mat(kD0, kD1, CV_64F, const_cast<double*>(input().data())).clone();
  return m;
}

// A 5x5 kernel of rank > 1, so neither side can split it.
lintra::Array<double> generalKernel() {
  lintra::Array<double> k(5, 5);
  for (int i = 0; i < 25; ++i) k[i] = ((i * 7) % 11 - 5) / 25.0;
  return k;
}

void BM_ArrayGaussian(benchmark::State& state) {
  const double sigma = state.range(0) / 10.0;
  const lintra::Array<double>& a = input();
  for (auto _ : state) benchmark::DoNotOptimize(lintra::gaussianSmooth(a, sigma));
}

// Output storage reused across calls, as cv::Mat dst is below.
void BM_ArrayGaussianInto(benchmark::State& state) {
  const double sigma = state.range(0) / 10.0;
  const lintra::Array<double>& a = input();
  lintra::Array<double> out;
  for (auto _ : state) {
    lintra::gaussianSmooth(a, sigma, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_OpenCvGaussian(benchmark::State& state) {
  const double sigma = state.range(0) / 10.0;
  const int size = 2 * static_cast<int>(3.0 * sigma + 0.5) + 1;
  const cv::Mat& in = inputMat();
  cv::Mat out;
  for (auto _ : state) {
    cv::GaussianBlur(in, out, cv::Size(size, size), sigma, sigma, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_ArrayConvolve5x5(benchmark::State& state) {
  const lintra::Array<double> k = generalKernel();
  const lintra::Array<double>& a = input();
  for (auto _ : state) benchmark::DoNotOptimize(lintra::convolve(a, k));
}

void BM_ArrayConvolve5x5Into(benchmark::State& state) {
  const lintra::Array<double> k = generalKernel();
  const lintra::Array<double>& a = input();
  lintra::Array<double> out;
  for (auto _ : state) {
    lintra::convolve(a, k, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_OpenCvFilter2D5x5(benchmark::State& state) {
  const lintra::Array<double> k = generalKernel();
  const cv::Mat kernel = cv::Mat(5, 5, CV_64F, const_cast<double*>(k.data())).clone();
  const cv::Mat& in = inputMat();
  cv::Mat out;
  for (auto _ : state) {
    cv::filter2D(in, out, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_ArrayIntegral(benchmark::State& state) {
  const lintra::Array<double>& a = input();
  for (auto _ : state) benchmark::DoNotOptimize(lintra::integralImage(a));
}

void BM_OpenCvIntegral(benchmark::State& state) {
  const cv::Mat& in = inputMat();
  cv::Mat sum;
  for (auto _ : state) {
    cv::integral(in, sum, CV_64F);
    benchmark::DoNotOptimize(sum.data);
  }
}

}  // namespace

// Sigma in tenths: 1.0 (7 taps) and 2.5 (17 taps).
BENCHMARK(BM_ArrayGaussian)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayGaussianInto)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvGaussian)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayConvolve5x5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayConvolve5x5Into)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvFilter2D5x5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayIntegral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvIntegral)->Unit(benchmark::kMillisecond);
