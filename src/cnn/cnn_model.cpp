#include "cnn/cnn_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "cnn/unet.h"
#include "numeric/atomic_file.h"

namespace lintra {

namespace {

constexpr const char* kInfoKey = "lintra_cnn_info";
constexpr const char* kFormat = "lintra-cnn 1";

template <typename Values>
QJsonArray numbers(const Values& values) {
  QJsonArray a;
  for (double v : values) a.append(v);
  return a;
}

std::string infoJson(const CnnModelInfo& info) {
  QJsonArray classes;
  for (const CnnClass& c : info.classes) {
    classes.append(QJsonObject{{"name", QString::fromStdString(c.name)},
                               {"colour", QJsonArray{c.colour.r, c.colour.g, c.colour.b}}});
  }
  const QJsonObject o{{"format", kFormat},
                      {"classes", classes},
                      {"height", info.height},
                      {"levels", info.levels},
                      {"base_channels", info.base_channels},
                      {"mean", numbers(info.mean)},
                      {"deviation", numbers(info.deviation)},
                      {"frequencies", numbers(info.frequencies)},
                      {"loss_weights", numbers(info.loss_weights)},
                      {"class_offsets", numbers(info.class_offsets)},
                      {"mirror", info.mirror},
                      {"epochs", info.epochs},
                      {"best_epoch", info.best_epoch},
                      {"validation_miou", info.validation_miou}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<double> numbersOf(const QJsonValue& v) {
  std::vector<double> out;
  for (const QJsonValue& x : v.toArray()) out.push_back(x.toDouble());
  return out;
}

// The info of a JSON text; empty `why` when it is well formed.
CnnModelInfo parseInfo(const std::string& text, std::string* why) {
  CnnModelInfo info;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  if (!doc.isObject()) {
    *why = "its info is not JSON (" + error.errorString().toStdString() + ")";
    return info;
  }
  const QJsonObject o = doc.object();
  if (o.value("format").toString() != kFormat) {
    *why =
        "its format is '" + o.value("format").toString().toStdString() + "', not '" + kFormat + "'";
    return info;
  }
  for (const QJsonValue& c : o.value("classes").toArray()) {
    const QJsonArray rgb = c.toObject().value("colour").toArray();
    info.classes.push_back({c.toObject().value("name").toString().toStdString(),
                            Color(static_cast<std::uint8_t>(rgb.at(0).toInt()),
                                  static_cast<std::uint8_t>(rgb.at(1).toInt()),
                                  static_cast<std::uint8_t>(rgb.at(2).toInt()))});
  }
  info.height = o.value("height").toInt();
  info.levels = o.value("levels").toInt();
  info.base_channels = o.value("base_channels").toInt();
  const std::vector<double> mean = numbersOf(o.value("mean"));
  const std::vector<double> deviation = numbersOf(o.value("deviation"));
  info.frequencies = numbersOf(o.value("frequencies"));
  info.loss_weights = numbersOf(o.value("loss_weights"));
  // Both absent from the files of earlier versions: no offsets, one view.
  info.class_offsets = numbersOf(o.value("class_offsets"));
  info.mirror = o.value("mirror").toBool(false);
  info.epochs = o.value("epochs").toInt();
  info.best_epoch = o.value("best_epoch").toInt();
  info.validation_miou = o.value("validation_miou").toDouble();
  if (info.classes.empty()) {
    *why = "it names no class";
  } else if (info.height < 8 || info.height > 4096) {
    *why = "its working height " + std::to_string(info.height) + " is not in 8 … 4096";
  } else if (info.levels < 1 || info.levels > 7 || info.base_channels < 1 ||
             info.base_channels > 512) {
    *why = "its architecture (" + std::to_string(info.levels) + " levels, " +
           std::to_string(info.base_channels) + " channels) is out of range";
  } else if (!info.class_offsets.empty() && info.class_offsets.size() != info.classes.size()) {
    *why = "it has " + std::to_string(info.class_offsets.size()) + " class offsets for " +
           std::to_string(info.classes.size()) + " classes";
  } else if (mean.size() != 3 || deviation.size() != 3) {
    *why = "its input normalisation is not three means and three deviations";
  } else {
    for (int c = 0; c < 3; ++c) {
      info.mean[static_cast<size_t>(c)] = mean[static_cast<size_t>(c)];
      info.deviation[static_cast<size_t>(c)] = deviation[static_cast<size_t>(c)];
      if (!(deviation[static_cast<size_t>(c)] > 0.0)) *why = "an input deviation is not positive";
    }
  }
  return info;
}

}  // namespace

std::string CnnModelInfo::classList() const {
  std::string out;
  for (const CnnClass& c : classes) out += (out.empty() ? "" : ", ") + c.name;
  return out;
}

std::string CnnModelInfo::mismatch(const ClassMap& grammar_classes) const {
  std::vector<std::string> mine;
  for (const CnnClass& c : classes) mine.push_back(c.name);
  std::vector<std::string> theirs;
  std::string theirs_text;
  for (const auto& [colour, name] : grammar_classes) {
    theirs.push_back(name);
    theirs_text += (theirs_text.empty() ? "" : ", ") + name;
  }
  std::sort(mine.begin(), mine.end());
  std::sort(theirs.begin(), theirs.end());
  if (mine == theirs) return "";
  return "the network's classes (" + classList() + ") are not the grammar's (" + theirs_text + ")";
}

CnnModel::CnnModel(CnnModelInfo info)
    : info_(std::move(info)), network_(std::make_unique<Network>()) {
  network_->net = cnn_detail::UNet(
      3, static_cast<int>(info_.classes.size()), info_.levels, info_.base_channels);
}

CnnModel::CnnModel(CnnModel&&) noexcept = default;
CnnModel& CnnModel::operator=(CnnModel&&) noexcept = default;
CnnModel::~CnnModel() = default;

CnnModel CnnModel::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CnnModelError("cannot read the network model file " + path);
  std::stringstream bytes;
  bytes << in.rdbuf();
  torch::serialize::InputArchive archive;
  try {
    archive.load_from(bytes);
  } catch (const c10::Error&) {
    throw CnnModelError("the network model file " + path +
                        " is not a torch archive (truncated or another kind of file?)");
  }
  c10::IValue text;
  bool found = false;
  try {
    found = archive.try_read(kInfoKey, text);
  } catch (const c10::Error&) {
    found = false;
  }
  if (!found || !text.isString()) {
    throw CnnModelError("the torch archive " + path + " is no Lintra network model (it has no " +
                        kInfoKey + ")");
  }
  std::string why;
  CnnModelInfo info = parseInfo(text.toStringRef(), &why);
  if (!why.empty()) throw CnnModelError("the network model file " + path + ": " + why);
  CnnModel model(std::move(info));
  const auto shapes = [&] {
    std::vector<std::vector<int64_t>> out;
    for (const auto& t : model.network_->net->parameters()) out.push_back(t.sizes().vec());
    for (const auto& t : model.network_->net->buffers()) out.push_back(t.sizes().vec());
    return out;
  };
  // Loading replaces each tensor whatever its shape: compare the shapes the info implies.
  const auto expected = shapes();
  bool fits = true;
  try {
    model.network_->net->load(archive);
  } catch (const c10::Error&) {
    fits = false;
  }
  if (!fits || shapes() != expected) {
    throw CnnModelError("the weights of the network model file " + path + " do not fit its info (" +
                        std::to_string(model.info_.levels) + " levels, " +
                        std::to_string(model.info_.base_channels) + " channels, " +
                        std::to_string(model.info_.classes.size()) + " classes)");
  }
  model.network_->net->eval();
  return model;
}

void CnnModel::save(const std::string& path) const {
  torch::serialize::OutputArchive archive;
  network_->net->save(archive);
  archive.write(kInfoKey, c10::IValue(infoJson(info_)));
  std::ostringstream bytes;
  archive.save_to(bytes);
  writeFileAtomically(path, bytes.str());
}

std::vector<cv::Mat> CnnModel::probabilities(const cv::Mat& image) const {
  if (image.empty()) throw CnnModelError("the network got an empty image");
  const cv::Mat resized = cnn_detail::resizedToHeight(image, info_.height);
  const torch::Tensor input = cnn_detail::normalised(cnn_detail::rgbTensor(resized), info_);
  torch::Tensor p = cnn_detail::predict(*network_, input.unsqueeze(0));
  if (info_.mirror) {
    const torch::Tensor mirrored =
        cnn_detail::predict(*network_, input.flip({2}).unsqueeze(0)).flip({3});
    p = (p + mirrored) * 0.5;
  }
  if (!info_.class_offsets.empty()) {
    std::vector<float> gains;
    for (double b : info_.class_offsets) gains.push_back(static_cast<float>(std::exp(b)));
    p = p * torch::tensor(gains, torch::kFloat32).view({1, -1, 1, 1});
    p = p / p.sum(1, true);
  }
  if (resized.size() != image.size()) {
    namespace F = torch::nn::functional;
    p = F::interpolate(p,
                       F::InterpolateFuncOptions()
                           .size(std::vector<int64_t>{image.rows, image.cols})
                           .mode(torch::kBilinear)
                           .align_corners(false));
  }
  p = p.squeeze(0).contiguous();
  std::vector<cv::Mat> out;
  for (int64_t c = 0; c < p.size(0); ++c) {
    out.push_back(cv::Mat(image.rows, image.cols, CV_32F, p[c].data_ptr<float>()).clone());
  }
  return out;
}

cv::Mat CnnModel::classify(const cv::Mat& image) const {
  const std::vector<cv::Mat> p = probabilities(image);
  cv::Mat best(image.size(), CV_32S, cv::Scalar(0));
  cv::Mat best_p = p.front().clone();
  for (size_t c = 1; c < p.size(); ++c) {
    const cv::Mat better = p[c] > best_p;
    best.setTo(static_cast<int>(c), better);
    p[c].copyTo(best_p, better);
  }
  return best;
}

void setCnnThreads(int threads) { torch::set_num_threads(std::max(1, threads)); }

namespace cnn_detail {

cv::Size workingSize(const cv::Size& size, int height) {
  const int width = std::max(
      1, static_cast<int>(std::lround(double(size.width) * height / std::max(1, size.height))));
  return {width, height};
}

cv::Mat resizedToHeight(const cv::Mat& image, int height) {
  if (image.rows == height) return image;
  cv::Mat out;
  cv::resize(image,
             out,
             workingSize(image.size(), height),
             0,
             0,
             height < image.rows ? cv::INTER_AREA : cv::INTER_LINEAR);
  return out;
}

torch::Tensor rgbTensor(const cv::Mat& image) {
  cv::Mat rgb;
  if (image.channels() == 1) {
    cv::cvtColor(image, rgb, cv::COLOR_GRAY2RGB);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, rgb, cv::COLOR_BGRA2RGB);
  } else {
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
  }
  const torch::Tensor t = torch::from_blob(rgb.data, {rgb.rows, rgb.cols, 3}, torch::kUInt8);
  return t.permute({2, 0, 1}).to(torch::kFloat32).div(255.0).contiguous();
}

torch::Tensor normalised(const torch::Tensor& rgb, const CnnModelInfo& info) {
  const torch::Tensor mean =
      torch::tensor({info.mean[0], info.mean[1], info.mean[2]}, torch::kFloat32).view({3, 1, 1});
  const torch::Tensor deviation =
      torch::tensor({info.deviation[0], info.deviation[1], info.deviation[2]}, torch::kFloat32)
          .view({3, 1, 1});
  return (rgb - mean) / deviation;
}

torch::Tensor predict(CnnModel::Network& network, const torch::Tensor& batch) {
  const torch::NoGradGuard no_grad;
  network.net->eval();
  return torch::softmax(network.net->forward(batch), 1);
}

}  // namespace cnn_detail

}  // namespace lintra
