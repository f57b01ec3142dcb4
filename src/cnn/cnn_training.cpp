#include "cnn/cnn_training.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>

#include "cnn/unet.h"
#include "numeric/clock.h"
#include "numeric/image_file.h"
#include "view/charts.h"

namespace lintra {

namespace {

constexpr std::uint8_t kIgnored = 255;  // label of a pixel of no class in the loss
// Training images are kept at this multiple of the working height, so that scale jitter up to
// it crops from real pixels.
constexpr double kMaxScale = 1.25;
constexpr double kMinScale = 0.75;

struct Sample {
  cv::Mat image;   // 8-bit BGR
  cv::Mat labels;  // CV_8U class index, kIgnored for no class
};

Sample loadSample(const LabelledImage& pair, const EvaluationClasses& classes, int height) {
  const cv::Mat image = readImageFile(pair.image);
  const LabelImage decoded = readLabelImage(pair.labels, classes);
  if (decoded.classes.size() != image.size()) {
    throw EvaluationError("label image " + pair.labels + " is " +
                          std::to_string(decoded.classes.cols) + "x" +
                          std::to_string(decoded.classes.rows) + ", its image " + pair.image + " " +
                          std::to_string(image.cols) + "x" + std::to_string(image.rows));
  }
  cv::Mat labels;
  decoded.classes.convertTo(labels, CV_8U);
  labels.setTo(kIgnored, decoded.classes < 0);
  Sample s;
  s.image = cnn_detail::resizedToHeight(image, height);
  cv::resize(labels, s.labels, s.image.size(), 0, 0, cv::INTER_NEAREST);
  return s;
}

std::vector<Sample> loadSamples(const std::vector<LabelledImage>& pairs,
                                const EvaluationClasses& classes,
                                int height) {
  std::vector<Sample> out;
  out.reserve(pairs.size());
  for (const LabelledImage& p : pairs) out.push_back(loadSample(p, classes, height));
  return out;
}

// Per-channel mean and deviation of R, G, B in [0, 1] over the training images.
void measureNormalisation(const std::vector<Sample>& samples, CnnModelInfo& info) {
  std::array<double, 3> sum{}, square{};
  double n = 0.0;
  for (const Sample& s : samples) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(s.image, mean, deviation);
    const double pixels = double(s.image.total());
    for (int c = 0; c < 3; ++c) {
      const double m = mean[2 - c] / 255.0;  // BGR -> RGB
      const double d = deviation[2 - c] / 255.0;
      sum[static_cast<size_t>(c)] += m * pixels;
      square[static_cast<size_t>(c)] += (d * d + m * m) * pixels;
    }
    n += pixels;
  }
  if (n <= 0.0) return;
  for (size_t c = 0; c < 3; ++c) {
    info.mean[c] = sum[c] / n;
    info.deviation[c] =
        std::max(1e-3, std::sqrt(std::max(0.0, square[c] / n - info.mean[c] * info.mean[c])));
  }
}

std::vector<double> classFrequencies(const std::vector<Sample>& samples, int num_classes) {
  std::vector<double> counts(static_cast<size_t>(num_classes), 0.0);
  for (const Sample& s : samples) {
    for (int c = 0; c < num_classes; ++c)
      counts[static_cast<size_t>(c)] += cv::countNonZero(s.labels == c);
  }
  const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
  for (double& c : counts) c = total > 0.0 ? c / total : 1.0 / num_classes;
  return counts;
}

// w_c ∝ f_c^-balance, scaled so that the mean weight per labelled pixel is 1.
std::vector<double> lossWeights(const std::vector<double>& frequencies, double balance) {
  std::vector<double> w;
  double mean = 0.0;
  for (double f : frequencies) {
    w.push_back(std::pow(std::max(f, 1e-4), -balance));
    mean += f * w.back();
  }
  for (double& v : w) v = mean > 0.0 ? v / mean : 1.0;
  return w;
}

// One augmented crop: random scale, crop position and horizontal flip (vertical flips would put
// the sky under the façade), then brightness, contrast and colour jitter on the tensor.
struct Crop {
  torch::Tensor rgb;     // 3 × side × side in [0, 1]
  torch::Tensor labels;  // side × side, int64
};

Crop augmentedCrop(const Sample& s, int height, int side, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int scaled_height =
      static_cast<int>(std::lround(height * (kMinScale + (kMaxScale - kMinScale) * unit(rng))));
  cv::Mat image = cnn_detail::resizedToHeight(s.image, scaled_height);
  cv::Mat labels;
  cv::resize(s.labels, labels, image.size(), 0, 0, cv::INTER_NEAREST);
  if (image.cols < side || image.rows < side) {
    const int right = std::max(0, side - image.cols);
    const int below = std::max(0, side - image.rows);
    cv::copyMakeBorder(image, image, 0, below, 0, right, cv::BORDER_CONSTANT, cv::Scalar::all(128));
    cv::copyMakeBorder(
        labels, labels, 0, below, 0, right, cv::BORDER_CONSTANT, cv::Scalar(kIgnored));
  }
  const int x = std::uniform_int_distribution<int>(0, image.cols - side)(rng);
  const int y = std::uniform_int_distribution<int>(0, image.rows - side)(rng);
  const cv::Rect box(x, y, side, side);
  cv::Mat crop_image = image(box).clone();
  cv::Mat crop_labels = labels(box).clone();
  if (unit(rng) < 0.5) {
    cv::flip(crop_image, crop_image, 1);
    cv::flip(crop_labels, crop_labels, 1);
  }
  torch::Tensor rgb = cnn_detail::rgbTensor(crop_image);
  const double contrast = 0.7 + 0.6 * unit(rng);
  const double brightness = -0.15 + 0.3 * unit(rng);
  const torch::Tensor gains =
      torch::tensor({0.9 + 0.2 * unit(rng), 0.9 + 0.2 * unit(rng), 0.9 + 0.2 * unit(rng)},
                    torch::kFloat32)
          .view({3, 1, 1});
  const torch::Tensor mean = rgb.mean();
  rgb = (((rgb - mean) * contrast + mean + brightness) * gains).clamp(0.0, 1.0);
  const torch::Tensor t =
      torch::from_blob(crop_labels.data, {side, side}, torch::kUInt8).to(torch::kInt64);
  return {rgb, t};
}

struct Validation {
  double miou = 0.0;
  double accuracy = 0.0;
};

Validation validate(CnnModel& model,
                    const std::vector<Sample>& samples,
                    const EvaluationClasses& classes) {
  ConfusionMatrix matrix(classes.names);
  for (const Sample& s : samples) {
    LabelImage truth;
    s.labels.convertTo(truth.classes, CV_32S);
    truth.classes.setTo(LabelImage::kNoClass, s.labels == kIgnored);
    LabelImage predicted;
    predicted.classes = model.classify(s.image);
    matrix.add(truth, predicted);
  }
  return {matrix.meanIoU().value_or(0.0), matrix.pixelAccuracy().value_or(0.0)};
}

// Parameters and buffers (batch-norm statistics) of a network, copied.
std::vector<torch::Tensor> snapshot(const cnn_detail::UNet& net) {
  std::vector<torch::Tensor> out;
  for (const torch::Tensor& p : net->parameters()) out.push_back(p.detach().clone());
  for (const torch::Tensor& b : net->buffers()) out.push_back(b.detach().clone());
  return out;
}

void restore(cnn_detail::UNet& net, const std::vector<torch::Tensor>& saved) {
  const torch::NoGradGuard no_grad;
  size_t i = 0;
  for (torch::Tensor& p : net->parameters()) p.copy_(saved[i++]);
  for (torch::Tensor& b : net->buffers()) b.copy_(saved[i++]);
}

}  // namespace

std::string CnnTrainingOptions::validate() const {
  if (epochs < 1) return "the epoch count must be at least 1";
  if (height < 16 || height > 4096) return "the working height must be in 16 … 4096 pixels";
  if (threads < 1 || threads > 256) return "the thread count must be in 1 … 256";
  if (batch_size < 1 || batch_size > 256) return "the batch size must be in 1 … 256";
  if (crop < 16 || crop > 4096) return "the crop side must be in 16 … 4096 pixels";
  if (crops_per_image < 1 || crops_per_image > 1024) {
    return "the crops per image must be in 1 … 1024";
  }
  if (levels < 1 || levels > 7) return "the level count must be in 1 … 7";
  if (base_channels < 1 || base_channels > 512) return "the base channels must be in 1 … 512";
  if (!(learning_rate > 0.0) || learning_rate > 1.0) return "the learning rate must be in (0, 1]";
  if (!(balance >= 0.0) || balance > 1.0) return "the class balance must be in 0 … 1";
  return "";
}

std::pair<std::vector<LabelledImage>, std::vector<LabelledImage>> splitForValidation(
    const std::vector<LabelledImage>& images, double share, unsigned seed) {
  if (images.size() < 2) return {images, {}};
  std::vector<size_t> order(images.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::mt19937 rng(seed);
  std::shuffle(order.begin(), order.end(), rng);
  const auto held = std::clamp<size_t>(
      static_cast<size_t>(std::lround(share * double(images.size()))), 1, images.size() - 1);
  std::vector<size_t> validation(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(held));
  std::sort(validation.begin(), validation.end());
  std::pair<std::vector<LabelledImage>, std::vector<LabelledImage>> out;
  for (size_t i = 0; i < images.size(); ++i) {
    const bool held_out = std::binary_search(validation.begin(), validation.end(), i);
    (held_out ? out.second : out.first).push_back(images[i]);
  }
  return out;
}

CnnTrainingResult trainCnn(const std::vector<LabelledImage>& training,
                           const std::vector<LabelledImage>& validation,
                           const EvaluationClasses& classes,
                           const CnnTrainingOptions& options,
                           CnnTrainingObserver* observer,
                           const EvaluationClasses* label_classes) {
  if (const std::string invalid = options.validate(); !invalid.empty()) {
    throw std::invalid_argument(invalid);
  }
  if (training.empty()) throw std::invalid_argument("there is no training image");
  const auto start = std::chrono::steady_clock::now();
  setCnnThreads(options.threads);
  torch::manual_seed(options.seed);
  std::mt19937 rng(options.seed);

  const int kept_height = static_cast<int>(std::lround(options.height * kMaxScale));
  const EvaluationClasses& reading = label_classes ? *label_classes : classes;
  const std::vector<Sample> train = loadSamples(training, reading, kept_height);
  const std::vector<Sample> held = loadSamples(validation, reading, options.height);

  CnnModelInfo info;
  for (int c = 0; c < classes.count(); ++c) {
    Color colour;
    for (const auto& [col, index] : classes.colour_to_class) {
      if (index == c) colour = col;
    }
    info.classes.push_back({classes.names[static_cast<size_t>(c)], colour});
  }
  info.height = options.height;
  info.levels = options.levels;
  info.base_channels = options.base_channels;
  measureNormalisation(train, info);
  info.frequencies = classFrequencies(train, classes.count());
  info.loss_weights = lossWeights(info.frequencies, options.balance);
  info.epochs = 0;

  CnnModel model(info);
  cnn_detail::UNet& net = model.network().net;
  torch::optim::Adam optimiser(net->parameters(),
                               torch::optim::AdamOptions(options.learning_rate).weight_decay(1e-4));
  std::vector<float> weights(info.loss_weights.begin(), info.loss_weights.end());
  const torch::Tensor weight_tensor = torch::tensor(weights, torch::kFloat32);
  namespace F = torch::nn::functional;
  const auto loss_options =
      F::CrossEntropyFuncOptions().ignore_index(kIgnored).weight(weight_tensor);

  const int side = options.crop;
  const size_t crops = train.size() * static_cast<size_t>(options.crops_per_image);
  const int batches = static_cast<int>((crops + static_cast<size_t>(options.batch_size) - 1) /
                                       static_cast<size_t>(options.batch_size));
  CnnTrainingResult result{std::move(model), {}, false, 0.0};
  std::vector<torch::Tensor> best_weights;
  double best_score = -std::numeric_limits<double>::infinity();
  std::vector<size_t> order(train.size());
  std::iota(order.begin(), order.end(), size_t{0});

  for (int epoch = 1; epoch <= options.epochs && !result.stopped; ++epoch) {
    const double lr =
        options.learning_rate * 0.5 * (1.0 + std::cos(M_PI * (epoch - 1) / options.epochs));
    for (auto& group : optimiser.param_groups())
      static_cast<torch::optim::AdamOptions&>(group.options()).lr(lr);
    std::shuffle(order.begin(), order.end(), rng);
    net->train();
    double loss_sum = 0.0;
    int done = 0;
    for (int b = 0; b < batches; ++b) {
      std::vector<torch::Tensor> images, labels;
      for (int k = 0; k < options.batch_size; ++k) {
        const size_t i = order[(static_cast<size_t>(b) * static_cast<size_t>(options.batch_size) +
                                static_cast<size_t>(k)) %
                               order.size()];
        Crop c = augmentedCrop(train[i], options.height, side, rng);
        images.push_back(cnn_detail::normalised(c.rgb, info));
        labels.push_back(c.labels);
      }
      const torch::Tensor input = torch::stack(images);
      const torch::Tensor target = torch::stack(labels);
      optimiser.zero_grad();
      const torch::Tensor loss = F::cross_entropy(net->forward(input), target, loss_options);
      const double value = loss.item<double>();
      // A crop of ignored pixels only gives NaN; it teaches nothing.
      if (std::isfinite(value)) {
        loss.backward();
        optimiser.step();
        loss_sum += value;
        ++done;
      }
      if (observer && !observer->onBatch(epoch, b + 1, batches, done ? loss_sum / done : 0.0)) {
        result.stopped = true;
        break;
      }
    }
    if (result.stopped && !result.history.empty()) break;
    CnnEpoch record;
    record.epoch = epoch;
    record.loss = done ? loss_sum / done : 0.0;
    if (!held.empty()) {
      const Validation v = validate(result.model, held, classes);
      record.validation_miou = v.miou;
      record.validation_accuracy = v.accuracy;
    }
    const double score = held.empty() ? -record.loss : record.validation_miou;
    record.best = score > best_score;
    if (record.best) {
      best_score = score;
      best_weights = snapshot(net);
      result.model.info().best_epoch = epoch;
      result.model.info().validation_miou = record.validation_miou;
    }
    record.seconds = secondsSince(start);
    result.model.info().epochs = epoch;
    result.history.push_back(record);
    if (observer) observer->onEpoch(record, result.model);
  }
  if (!best_weights.empty()) restore(net, best_weights);
  net->eval();
  result.seconds = secondsSince(start);
  return result;
}

cv::Mat plotTrainingCurves(const std::vector<CnnEpoch>& history) {
  std::vector<double> loss, miou, accuracy;
  for (const CnnEpoch& e : history) {
    loss.push_back(e.loss);
    miou.push_back(e.validation_miou);
    accuracy.push_back(e.validation_accuracy);
  }
  cv::Mat picture;
  // Few epochs: a linear epoch axis whatever their number.
  cv::vconcat(
      plotCurves({{loss, {200, 120, 40}, "training loss"}}, {"epoch", "loss", AxisScale::kLinear}),
      plotCurves({{miou, {30, 140, 250}, "validation mean IoU"},
                  {accuracy, {60, 160, 40}, "validation pixel accuracy"}},
                 {"epoch", "share", AxisScale::kLinear}),
      picture);
  return picture;
}

}  // namespace lintra
