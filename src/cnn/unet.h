#pragma once

// Internal to src/cnn: the only header that includes torch (about 30 s of compile per file), so
// that no header another library includes pulls it in.

#include <torch/torch.h>

namespace lintra::cnn_detail {

// Two 3×3 convolutions, each followed by batch norm and ReLU.
class ConvBlockImpl : public torch::nn::Module {
 public:
  ConvBlockImpl(int in_channels, int out_channels);
  torch::Tensor forward(const torch::Tensor& x);

 private:
  torch::nn::Sequential layers_{nullptr};
};
TORCH_MODULE(ConvBlock);

// A U-Net: `levels` encoder blocks (channels base, 2·base, ...), 2×2 max pooling between them,
// and a decoder that upsamples bilinearly to the size of the matching encoder output (any input
// size works), reduces the channels by a 1×1 convolution and concatenates the skip connection.
// Output: one logit map per class at the input's size.
class UNetImpl : public torch::nn::Module {
 public:
  UNetImpl(int in_channels, int classes, int levels, int base_channels);
  torch::Tensor forward(const torch::Tensor& x);

 private:
  torch::nn::ModuleList encoder_{nullptr};
  torch::nn::ModuleList reduce_{nullptr};
  torch::nn::ModuleList decoder_{nullptr};
  torch::nn::Conv2d head_{nullptr};
};
TORCH_MODULE(UNet);

}  // namespace lintra::cnn_detail

#include <opencv2/core.hpp>

#include "cnn/cnn_model.h"

namespace lintra {

struct CnnModel::Network {
  cnn_detail::UNet net{nullptr};
};

namespace cnn_detail {

// (width, height) of an image of `size` resized to `height` rows, keeping its aspect.
cv::Size workingSize(const cv::Size& size, int height);
// The image resized to `height` rows (area averaging when shrinking), or itself at that height.
cv::Mat resizedToHeight(const cv::Mat& image, int height);
// An 8-bit BGR or grey image as a 3 × H × W float tensor of R, G, B in [0, 1] (a copy).
torch::Tensor rgbTensor(const cv::Mat& image);
// (rgb - mean) / deviation per channel, for a 3 × H × W or N × 3 × H × W tensor.
torch::Tensor normalised(const torch::Tensor& rgb, const CnnModelInfo& info);
// Class probabilities (N × C × H × W) of a normalised batch, with the network in eval mode.
torch::Tensor predict(CnnModel::Network& network, const torch::Tensor& batch);

}  // namespace cnn_detail

}  // namespace lintra
