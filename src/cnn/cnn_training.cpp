#include "cnn/cnn_training.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>

#include "cnn/cnn_calibration.h"
#include "cnn/unet.h"
#include "numeric/clock.h"
#include "numeric/image_file.h"
#include "view/charts.h"

namespace lintra {

namespace {

using cnn_detail::kIgnored;
// Training images are kept at this multiple of the working height, so that scale jitter up to
// it crops from real pixels.
constexpr double kMaxScale = 1.25;
constexpr double kMinScale = 0.75;

// Every kPixelStride-th pixel of a class in both directions is a candidate crop centre: enough
// to find small windows, a sixteenth of the memory.
constexpr int kPixelStride = 4;

struct Sample {
  cv::Mat image;                              // 8-bit BGR
  cv::Mat labels;                             // CV_8U class index, kIgnored for no class
  std::vector<std::vector<cv::Point>> where;  // per class present: pixels of it
};

void findClassPixels(Sample& s, int num_classes) {
  std::vector<std::vector<cv::Point>> where(static_cast<size_t>(num_classes));
  for (int y = kPixelStride / 2; y < s.labels.rows; y += kPixelStride) {
    const std::uint8_t* row = s.labels.ptr<std::uint8_t>(y);
    for (int x = kPixelStride / 2; x < s.labels.cols; x += kPixelStride) {
      if (row[x] < num_classes) where[row[x]].emplace_back(x, y);
    }
  }
  for (std::vector<cv::Point>& w : where) {
    if (!w.empty()) s.where.push_back(std::move(w));
  }
}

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
  findClassPixels(s, classes.count());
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

// One augmented crop: random scale, crop position (centred on a class's pixel for a share
// `class_crops` of them) and horizontal flip (vertical flips would put the sky under the
// façade), then brightness, contrast and colour jitter on the tensor.
struct Crop {
  torch::Tensor rgb;     // 3 × side × side in [0, 1]
  torch::Tensor labels;  // side × side, int64
};

Crop augmentedCrop(const Sample& s, int height, int side, double class_crops, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  cnn_detail::CropGeometry g;
  g.scaled_height =
      static_cast<int>(std::lround(height * (kMinScale + (kMaxScale - kMinScale) * unit(rng))));
  const double scale = double(g.scaled_height) / s.image.rows;
  const cv::Size scaled = cnn_detail::workingSize(s.image.size(), g.scaled_height);
  const int free_x = std::max(0, scaled.width - side);
  const int free_y = std::max(0, scaled.height - side);
  if (!s.where.empty() && unit(rng) < class_crops) {
    const auto& pixels = s.where[std::uniform_int_distribution<size_t>(0, s.where.size() - 1)(rng)];
    const cv::Point p = pixels[std::uniform_int_distribution<size_t>(0, pixels.size() - 1)(rng)];
    // The pixel anywhere in the crop's middle half, not always at its centre.
    std::uniform_int_distribution<int> shift(-side / 4, side / 4);
    g.corner.x =
        std::clamp(static_cast<int>(std::lround(p.x * scale)) - side / 2 + shift(rng), 0, free_x);
    g.corner.y =
        std::clamp(static_cast<int>(std::lround(p.y * scale)) - side / 2 + shift(rng), 0, free_y);
  } else {
    g.corner.x = std::uniform_int_distribution<int>(0, free_x)(rng);
    g.corner.y = std::uniform_int_distribution<int>(0, free_y)(rng);
  }
  g.flip = unit(rng) < 0.5;
  cv::Mat crop_image, crop_labels;
  cnn_detail::cropPair(s.image, s.labels, side, g, crop_image, crop_labels);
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
  std::vector<double> iou;
};

// A sample's labels as class indexes (CV_32S), LabelImage::kNoClass where ignored.
cv::Mat truthOf(const Sample& s) {
  cv::Mat truth;
  s.labels.convertTo(truth, CV_32S);
  truth.setTo(LabelImage::kNoClass, s.labels == kIgnored);
  return truth;
}

Validation validate(CnnModel& model,
                    const std::vector<Sample>& samples,
                    const EvaluationClasses& classes) {
  ConfusionMatrix matrix(classes.names);
  for (const Sample& s : samples) {
    LabelImage truth;
    truth.classes = truthOf(s);
    LabelImage predicted;
    predicted.classes = model.classify(s.image);
    matrix.add(truth, predicted);
  }
  Validation v{matrix.meanIoU().value_or(0.0), matrix.pixelAccuracy().value_or(0.0), {}};
  for (int c = 0; c < matrix.classCount(); ++c)
    v.iou.push_back(matrix.iou(c).value_or(std::numeric_limits<double>::quiet_NaN()));
  return v;
}

// Every other pixel in both directions: a quarter of the work, the same offsets to the step.
constexpr int kCalibrationStride = 2;

CnnCalibration calibrate(CnnModel& model, const std::vector<Sample>& samples) {
  model.info().class_offsets.clear();
  CalibrationPixels pixels(static_cast<int>(model.info().classes.size()));
  for (const Sample& s : samples) {
    pixels.add(model.probabilities(s.image), truthOf(s), kCalibrationStride);
  }
  CnnCalibration out;
  out.offsets = fitClassOffsets(pixels);
  out.before = pixels.meanIoU({});
  out.after = pixels.meanIoU(out.offsets);
  out.pixels = static_cast<std::int64_t>(pixels.size());
  model.info().class_offsets = out.offsets;
  return out;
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

// 1 − the mean over classes of the soft Dice overlap of the softmax with the labels in the batch,
// over labelled pixels; the +1 smoothing scores a class absent from both as a match.
torch::Tensor diceLoss(const torch::Tensor& logits, const torch::Tensor& target) {
  const int64_t classes = logits.size(1);
  const torch::Tensor labelled = target.ne(kIgnored).unsqueeze(1).to(torch::kFloat32);
  const torch::Tensor p = torch::softmax(logits, 1) * labelled;
  const torch::Tensor truth = torch::one_hot(target.masked_fill(target.eq(kIgnored), 0), classes)
                                  .permute({0, 3, 1, 2})
                                  .to(torch::kFloat32) *
                              labelled;
  const std::vector<int64_t> pixels = {0, 2, 3};
  const torch::Tensor overlap = (p * truth).sum(pixels);
  const torch::Tensor total = p.sum(pixels) + truth.sum(pixels);
  return 1.0 - ((2.0 * overlap + 1.0) / (total + 1.0)).mean();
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
  if (!(class_crops >= 0.0) || class_crops > 1.0) return "the class crop share must be in 0 … 1";
  if (!(dice >= 0.0) || dice > 100.0) return "the Dice weight must be in 0 … 100";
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
  info.mirror = options.mirror;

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
  CnnTrainingResult result{std::move(model), {}, false, 0.0, std::nullopt};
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
        Crop c = augmentedCrop(train[i], options.height, side, options.class_crops, rng);
        images.push_back(cnn_detail::normalised(c.rgb, info));
        labels.push_back(c.labels);
      }
      const torch::Tensor input = torch::stack(images);
      const torch::Tensor target = torch::stack(labels);
      optimiser.zero_grad();
      const torch::Tensor logits = net->forward(input);
      torch::Tensor loss = F::cross_entropy(logits, target, loss_options);
      if (options.dice > 0.0) loss = loss + options.dice * diceLoss(logits, target);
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
      record.validation_iou = v.iou;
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
  if (options.calibrate && !held.empty()) result.calibration = calibrate(result.model, held);
  result.seconds = secondsSince(start);
  return result;
}

CnnCalibration calibrateCnn(CnnModel& model,
                            const std::vector<LabelledImage>& pairs,
                            const EvaluationClasses& classes,
                            const EvaluationClasses* label_classes) {
  std::vector<Sample> samples =
      loadSamples(pairs, label_classes ? *label_classes : classes, model.info().height);
  // Labels are read in the order of `classes`, the network's outputs are in its own.
  cv::Mat to_output(1, 256, CV_8U, cv::Scalar(kIgnored));
  const std::vector<CnnClass>& outputs = model.info().classes;
  for (size_t c = 0; c < classes.names.size(); ++c) {
    const auto it = std::find_if(outputs.begin(), outputs.end(), [&](const CnnClass& o) {
      return o.name == classes.names[c];
    });
    if (it == outputs.end()) {
      std::string names;
      for (const std::string& n : classes.names) names += (names.empty() ? "" : ", ") + n;
      throw CnnModelError("the network's classes (" + model.info().classList() +
                          ") are not those of the labels (" + names + ")");
    }
    to_output.at<std::uint8_t>(0, static_cast<int>(c)) =
        static_cast<std::uint8_t>(it - outputs.begin());
  }
  for (Sample& s : samples) cv::LUT(s.labels, to_output, s.labels);
  return calibrate(model, samples);
}

namespace cnn_detail {

void cropPair(const cv::Mat& image,
              const cv::Mat& labels,
              int side,
              const CropGeometry& geometry,
              cv::Mat& image_crop,
              cv::Mat& labels_crop) {
  cv::Mat scaled_image = resizedToHeight(image, geometry.scaled_height);
  cv::Mat scaled_labels;
  cv::resize(labels, scaled_labels, scaled_image.size(), 0, 0, cv::INTER_NEAREST);
  if (scaled_image.cols < side || scaled_image.rows < side) {
    const int right = std::max(0, side - scaled_image.cols);
    const int below = std::max(0, side - scaled_image.rows);
    cv::copyMakeBorder(
        scaled_image, scaled_image, 0, below, 0, right, cv::BORDER_CONSTANT, cv::Scalar::all(128));
    cv::copyMakeBorder(scaled_labels,
                       scaled_labels,
                       0,
                       below,
                       0,
                       right,
                       cv::BORDER_CONSTANT,
                       cv::Scalar(kIgnored));
  }
  const cv::Rect box(geometry.corner, cv::Size(side, side));
  image_crop = scaled_image(box).clone();
  labels_crop = scaled_labels(box).clone();
  if (geometry.flip) {
    cv::flip(image_crop, image_crop, 1);
    cv::flip(labels_crop, labels_crop, 1);
  }
}

}  // namespace cnn_detail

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
