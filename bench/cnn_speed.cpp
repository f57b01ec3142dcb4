// Speed of the network at the default architecture and working height of train-cnn:
// the "cnn" reward of a 1024×768 photograph (the network on it and on its mirror image, then the
// score maps and their integral images), and one training epoch over 16 synthetic 683×512 façades
// (LabelMeFacade's size) at the default crop and batch. The argument is the torch thread count; run
// under `taskset -c 0,1` for the two-core figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "app/evaluation.h"
#include "app/kernel2d.h"
#include "app/synthetic_facade.h"
#include "cnn/cnn_model.h"
#include "cnn/cnn_reward.h"
#include "cnn/cnn_training.h"
#include "reward/reward_factory.h"

namespace {

namespace fs = std::filesystem;

struct Data {
  fs::path dir;
  std::vector<lintra::LabelledImage> pairs;
  lintra::EvaluationClasses classes;
  lintra::ClassMap class_map;
  std::string photo;
  std::string model;
};

// The bench's files, removed at exit.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Synthetic façades written as photographs and truth label indexes, a 1024×768 photograph and an
// untrained model of the default architecture (speed does not depend on the weights).
const Data& data() {
  static const ScratchFolder kFolder{fs::temp_directory_path() /
                                     ("lintra_cnn_speed_" + std::to_string(::getpid()))};
  static const Data kData = [] {
    Data d;
    d.dir = kFolder.path;
    fs::create_directories(d.dir);
    lintra::Kernel2D kernel;
    kernel.setGrammar(LINTRA_SOURCE_DIR "/grammars/four_color.xml");
    d.classes = lintra::EvaluationClasses::fromGrammar(kernel.grammar());
    d.class_map = kernel.grammar().classMap();
    for (unsigned seed = 1; seed <= 16; ++seed) {
      lintra::SyntheticFacadeOptions options;
      options.width = 683;
      options.height = 512;
      options.seed = seed;
      const auto facade = lintra::synthesizeFacade(kernel.grammar(), options);
      const std::string prefix = (d.dir / ("f" + std::to_string(seed))).string();
      lintra::writeSyntheticFacade(
          kernel, facade, LINTRA_SOURCE_DIR "/grammars/four_color.xml", prefix);
      d.pairs.push_back({prefix + ".png", prefix + "_truth_labels.png"});
    }
    lintra::SyntheticFacadeOptions big;
    big.width = 1024;
    big.height = 768;
    d.photo = (d.dir / "photo.png").string();
    cv::imwrite(d.photo, lintra::synthesizeFacade(kernel.grammar(), big).image);
    const lintra::CnnTrainingOptions defaults;
    lintra::CnnModelInfo info;
    info.height = defaults.height;
    info.levels = defaults.levels;
    info.base_channels = defaults.base_channels;
    info.mirror = defaults.mirror;  // two passes, as a trained model predicts by default
    info.class_offsets.assign(d.classes.names.size(), 0.0);
    for (const std::string& name : d.classes.names) info.classes.push_back({name, {}});
    d.model = (d.dir / "model.pt").string();
    lintra::CnnModel(info).save(d.model);
    lintra::registerCnnRewardKind();
    return d;
  }();
  return kData;
}

void BM_CnnRewardOf1024x768(benchmark::State& state) {
  const Data& d = data();
  lintra::setCnnThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(lintra::makeReward("cnn", {d.photo, d.model, ""}, d.class_map));
  }
}
BENCHMARK(BM_CnnRewardOf1024x768)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_CnnTrainingEpochOf16Images(benchmark::State& state) {
  const Data& d = data();
  lintra::CnnTrainingOptions options;
  options.epochs = 1;
  options.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(lintra::trainCnn(d.pairs, {}, d.classes, options));
  }
  state.counters["seconds_per_image"] =
      benchmark::Counter(16.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CnnTrainingEpochOf16Images)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
