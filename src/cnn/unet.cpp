#include "cnn/unet.h"

#include <vector>

namespace lintra::cnn_detail {

namespace nn = torch::nn;

ConvBlockImpl::ConvBlockImpl(int in_channels, int out_channels) {
  layers_ = register_module(
      "layers",
      nn::Sequential(
          nn::Conv2d(nn::Conv2dOptions(in_channels, out_channels, 3).padding(1).bias(false)),
          nn::BatchNorm2d(out_channels),
          nn::ReLU(nn::ReLUOptions().inplace(true)),
          nn::Conv2d(nn::Conv2dOptions(out_channels, out_channels, 3).padding(1).bias(false)),
          nn::BatchNorm2d(out_channels),
          nn::ReLU(nn::ReLUOptions().inplace(true))));
}

torch::Tensor ConvBlockImpl::forward(const torch::Tensor& x) { return layers_->forward(x); }

UNetImpl::UNetImpl(int in_channels, int classes, int levels, int base_channels) {
  encoder_ = register_module("encoder", nn::ModuleList());
  reduce_ = register_module("reduce", nn::ModuleList());
  decoder_ = register_module("decoder", nn::ModuleList());
  std::vector<int> channels;
  int previous = in_channels;
  for (int level = 0; level < levels; ++level) {
    channels.push_back(base_channels << level);
    encoder_->push_back(ConvBlock(previous, channels.back()));
    previous = channels.back();
  }
  // Decoder stages from the deepest skip up: stage k joins encoder level levels - 2 - k.
  for (int level = levels - 2; level >= 0; --level) {
    const int c = channels[static_cast<size_t>(level)];
    reduce_->push_back(nn::Conv2d(nn::Conv2dOptions(previous, c, 1)));
    decoder_->push_back(ConvBlock(2 * c, c));
    previous = c;
  }
  head_ = register_module("head", nn::Conv2d(nn::Conv2dOptions(previous, classes, 1)));
}

torch::Tensor UNetImpl::forward(const torch::Tensor& input) {
  namespace F = torch::nn::functional;
  std::vector<torch::Tensor> skips;
  torch::Tensor x = input;
  const size_t levels = encoder_->size();
  for (size_t level = 0; level < levels; ++level) {
    x = encoder_[level]->as<ConvBlock>()->forward(x);
    if (level + 1 < levels) {
      skips.push_back(x);
      x = F::max_pool2d(x, F::MaxPool2dFuncOptions(2));
    }
  }
  for (size_t stage = 0; stage < decoder_->size(); ++stage) {
    const torch::Tensor& skip = skips[skips.size() - 1 - stage];
    x = F::interpolate(x,
                       F::InterpolateFuncOptions()
                           .size(std::vector<int64_t>{skip.size(2), skip.size(3)})
                           .mode(torch::kBilinear)
                           .align_corners(false));
    x = reduce_[stage]->as<nn::Conv2d>()->forward(x);
    x = decoder_[stage]->as<ConvBlock>()->forward(torch::cat({skip, x}, 1));
  }
  return head_->forward(x);
}

}  // namespace lintra::cnn_detail
