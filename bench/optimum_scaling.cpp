// How the exact best-parse search scales with the image: bench/grammars/street_facade.xml (six
// classes on a 5-pixel grid) parsed by computeOptimum in each mode on a 400 x 700 picture and on
// reductions of it. Per size and mode the table gives the estimate of estimateOptimumStates, the
// states, applications and pruned applications of the search, its seconds, the largest memo
// (memory_bytes), the peak resident memory of the process during that run (VmHWM, reset before
// each run through /proc/self/clear_refs where the kernel allows it, else the peak so far) and
// the best return over the reward's upper bound (every pixel scored by its best class).
//
//   optimum_scaling [--scales 0.25,0.5,0.75,1] [--modes exact,coarse-to-fine,auto]
//                   [--max-states N] [--max-seconds S] [--no-pruning]
//                   [--images DIR --labels DIR [--count N] [--rewards simple,gmm]]
//
// Without --images the evidence is a street-like label picture drawn here in the grammar's class
// colours, scored by the simple reward. With --images and --labels, the first N photographs of
// DIR that have a label image of the same stem in the labels folder (LabelMeFacade's colours, which
// the grammar's match) are resized to each size, labels by nearest neighbour; "simple" scores the
// label image, "gmm" the photograph under colour mixtures learnt from its label image. Inputs are
// read where they lie; the resized copies go to the temporary folder.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/optimum.h"
#include "bench_args.h"
#include "grammar/grammar2d.h"
#include "grammar/python_wrap2d.h"
#include "grammar/shape2d.h"
#include "numeric/log.h"
#include "numeric/random.h"
#include "reward/reward.h"
#include "reward/reward_factory.h"

namespace {

using namespace lintra;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kWidth = 400;
constexpr int kHeight = 700;
constexpr const char* kGrammar = "bench/grammars/street_facade.xml";
constexpr double kSecondsTarget = 30.0;
constexpr double kBytesTarget = 1e9;

struct Settings {
  std::vector<double> scales = {0.25, 0.5, 0.75, 1.0};
  std::vector<std::string> modes = {"exact", "coarse-to-fine", "auto"};
  std::size_t max_states = OptimumOptions{}.max_states;
  double max_seconds = 0.0;
  bool prune = true;
  std::string images;
  std::string labels;
  int count = 8;
  std::vector<std::string> rewards = {"simple"};
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << why << "\nusage: optimum_scaling [--scales A,B] [--modes M,N] [--max-states N] "
            << "[--max-seconds S] [--no-pruning] [--images DIR --labels DIR [--count N] [--rewards "
               "simple,gmm]]\n";
  std::exit(2);
}

using lintra::bench::fixed;
using lintra::bench::median;
using lintra::bench::splitList;

double number(const std::string& text, const std::string& what, double lo, double hi) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(v >= lo && v <= hi)) {
    usage(what + " must be a number in [" + std::to_string(lo) + ", " + std::to_string(hi) +
          "], not '" + text + "'");
  }
  return v;
}

Settings readSettings(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--no-pruning") {
      s.prune = false;
      continue;
    }
    if (i + 1 >= argc) usage(flag + " needs a value");
    const std::string value = argv[++i];
    if (flag == "--scales") {
      s.scales.clear();
      for (const std::string& item : splitList(value)) {
        s.scales.push_back(number(item, "a scale", 0.05, 4.0));
      }
    } else if (flag == "--modes") {
      s.modes = splitList(value);
      const auto& known = optimumModeNames();
      for (const std::string& m : s.modes) {
        if (std::find(known.begin(), known.end(), m) == known.end()) usage("unknown mode " + m);
      }
    } else if (flag == "--max-states") {
      s.max_states = static_cast<std::size_t>(number(value, "--max-states", 1, 1e12));
    } else if (flag == "--max-seconds") {
      s.max_seconds = number(value, "--max-seconds", 0, 1e6);
    } else if (flag == "--images") {
      s.images = value;
    } else if (flag == "--labels") {
      s.labels = value;
    } else if (flag == "--count") {
      s.count = static_cast<int>(number(value, "--count", 1, 1e6));
    } else if (flag == "--rewards") {
      s.rewards = splitList(value);
      for (const std::string& r : s.rewards) {
        if (r != "simple" && r != "gmm") usage("--rewards takes simple and gmm, not " + r);
      }
    } else {
      usage("unknown flag " + flag);
    }
  }
  if (s.images.empty() != s.labels.empty()) usage("--images and --labels go together");
  if (s.scales.empty() || s.modes.empty() || s.rewards.empty()) usage("an empty list");
  return s;
}

std::string mib(double bytes) { return fixed(bytes / (1024.0 * 1024.0), 1); }

// A "VmHWM:" or "VmRSS:" line of /proc/self/status, in bytes; 0 when there is none.
double statusBytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0)
      return 1024.0 * std::strtod(line.c_str() + key.size() + 1, nullptr);
  }
  return 0.0;
}

// Hands freed memory back and lowers the peak to the present resident size, so the next run's
// peak is its own. False where the kernel refuses (before 4.0, or without the file).
bool resetPeak() {
  malloc_trim(0);
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

cv::Scalar bgr(const std::map<std::string, Color>& colour_of, const std::string& name) {
  const Color& c = colour_of.at(name);
  return {double(c.b), double(c.g), double(c.r)};
}

// A street façade as its label image, kWidth x kHeight in the grammar's class colours: sky, a
// roof wall, four floors of windows, a ground floor with two doors and a shop window, and a road
// with two parked cars. Most edges are off the 5-pixel grid, as a real labelling's would be.
cv::Mat drawStreetLabels(const ClassMap& classes) {
  std::map<std::string, Color> colour_of;
  for (const auto& [colour, name] : classes) colour_of.emplace(name, colour);
  const auto box = [](int x0, int y0, int x1, int y1) {
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
  };
  cv::Mat m(kHeight, kWidth, CV_8UC3, bgr(colour_of, "wall"));
  m(box(0, 0, kWidth, 83)).setTo(bgr(colour_of, "sky"));
  // Four floors of 88 px under a roof wall; five windows a floor.
  for (int floor = 0; floor < 4; ++floor) {
    const int top = 112 + 88 * floor;
    for (int w = 0; w < 5; ++w) {
      const int left = 27 + 74 * w;
      m(box(left, top, left + 46, top + 57)).setTo(bgr(colour_of, "window"));
    }
  }
  // Ground floor from 466 to 588: two doors and a shop window between them.
  m(box(34, 478, 92, 588)).setTo(bgr(colour_of, "door"));
  m(box(128, 487, 283, 566)).setTo(bgr(colour_of, "window"));
  m(box(318, 478, 372, 588)).setTo(bgr(colour_of, "door"));
  m(box(0, 588, kWidth, kHeight)).setTo(bgr(colour_of, "road"));
  m(box(12, 611, 163, 669)).setTo(bgr(colour_of, "car"));
  m(box(231, 606, 388, 672)).setTo(bgr(colour_of, "car"));
  return m;
}

// One picture to parse at every size: a label image and, for the gmm reward, a photograph.
struct Input {
  std::string name;
  cv::Mat labels;  // 8-bit BGR, class colours
  cv::Mat photo;   // 8-bit BGR; empty for the drawn picture
};

std::vector<Input> readPhotos(const Settings& s) {
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(s.images)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  std::vector<Input> inputs;
  for (const fs::path& photo : photos) {
    if (static_cast<int>(inputs.size()) >= s.count) break;
    const fs::path label = fs::path(s.labels) / (photo.stem().string() + ".png");
    if (!fs::exists(label)) continue;
    Input in;
    in.name = photo.stem().string();
    // LabelMeFacade's labels are 16-bit RGBA; read as 8-bit BGR they keep their class colours.
    in.labels = cv::imread(label.string(), cv::IMREAD_COLOR);
    in.photo = cv::imread(photo.string(), cv::IMREAD_COLOR);
    if (in.labels.empty() || in.photo.empty()) {
      std::cerr << "  " << in.name << ": cannot be read, skipped\n";
      continue;
    }
    inputs.push_back(std::move(in));
  }
  if (inputs.empty()) usage("no photograph of " + s.images + " has a label image in " + s.labels);
  return inputs;
}

struct Run {
  std::string input;
  std::string reward;
  int width = 0;
  int height = 0;
  std::string mode;  // asked for
  std::size_t estimate = 0;
  double estimate_seconds = 0.0;
  std::optional<OptimumResult> result;
  std::string error;  // why there is no result
  double peak_bytes = 0.0;
  double upper_bound = 0.0;  // the return if every pixel scored for its best class
};

// The sum over the image of the best class score of each pixel, positive part: no parse returns
// more.
double upperBound(const IReward& reward) {
  std::vector<int> all;
  for (const auto& [name, label] : reward.labels()) all.push_back(label);
  const cv::Mat integral = reward.positiveMaximumIntegral(all);
  return integral.at<double>(integral.rows - 1, integral.cols - 1);
}

std::vector<Run> runInput(const Settings& s,
                          const Grammar2D& grammar,
                          const Input& input,
                          const std::string& reward_kind,
                          const std::string& dir,
                          bool& peak_reset) {
  std::vector<Run> runs;
  for (const double scale : s.scales) {
    const cv::Size size(static_cast<int>(std::lround(kWidth * scale)),
                        static_cast<int>(std::lround(kHeight * scale)));
    const std::string stem = dir + "/" + input.name + "_" + std::to_string(size.width);
    cv::Mat labels;
    cv::resize(input.labels, labels, size, 0, 0, cv::INTER_NEAREST);
    const std::string label_file = stem + "_labels.png";
    cv::imwrite(label_file, labels);
    std::string image_file = label_file;
    if (reward_kind == "gmm") {
      cv::Mat photo;
      cv::resize(input.photo, photo, size, 0, 0, cv::INTER_AREA);
      image_file = stem + "_photo.png";
      cv::imwrite(image_file, photo);
    }
    // The reward's own draws (GMM clustering) are the same from run to run.
    setRandomSeed(1);
    const std::unique_ptr<IReward> reward =
        makeReward(reward_kind, {image_file, label_file, stem}, grammar.classMap());
    const Shape2D start(image_file);
    const double bound = upperBound(*reward);
    for (const std::string& mode : s.modes) {
      Run run;
      run.input = input.name;
      run.reward = reward_kind;
      run.width = size.width;
      run.height = size.height;
      run.mode = mode;
      run.upper_bound = bound;
      peak_reset = resetPeak();
      const auto started = Clock::now();
      run.estimate = estimateOptimumStates(grammar, start, *reward);
      run.estimate_seconds = std::chrono::duration<double>(Clock::now() - started).count();
      OptimumOptions options;
      options.mode = mode;
      options.max_states = s.max_states;
      options.max_seconds = s.max_seconds;
      options.prune = s.prune;
      try {
        run.result = computeOptimum(grammar, start, *reward, options);
      } catch (const OptimumError& e) {
        run.error = e.what();
      }
      run.peak_bytes = statusBytes("VmHWM");
      std::cerr << "  " << input.name << " " << reward_kind << " " << size.width << "x"
                << size.height << " " << mode << ": "
                << (run.result ? fixed(run.result->seconds, 2) + " s, " +
                                     std::to_string(run.result->states) + " states"
                               : "refused: " + run.error)
                << "\n";
      runs.push_back(std::move(run));
    }
  }
  return runs;
}

std::string lattices(const OptimumResult& r) {
  std::string text;
  for (const int l : r.lattices) text += (text.empty() ? "" : ">") + std::to_string(l);
  return text.empty() ? "-" : text;
}

std::string estimate(const Run& r) {
  return std::to_string(r.estimate) + " (" + fixed(r.estimate_seconds, 3) + " s)";
}

void printRuns(const std::vector<Run>& runs, bool per_input) {
  std::cout << "\n|" << (per_input ? " input |" : "")
            << " size | mode | used (lattices) | estimate | states | applications | pruned | "
               "seconds | memory_bytes MiB | peak RSS MiB | best return | / upper bound |\n|"
            << (per_input ? "---|" : "")
            << "---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Run& r : runs) {
    std::cout << "|" << (per_input ? " " + r.input + " |" : "") << " " << r.width << "x" << r.height
              << " | " << r.mode << " | ";
    if (r.result) {
      const OptimumResult& o = *r.result;
      std::cout << o.mode << (o.mode == "coarse-to-fine" ? " (" + lattices(o) + ")" : "") << " | "
                << estimate(r) << " | " << o.states << " | " << o.applications << " | " << o.pruned
                << " | " << fixed(o.seconds, 2) << " | " << mib(double(o.memory_bytes)) << " | "
                << mib(r.peak_bytes) << " | " << fixed(o.best_return, 0) << " | "
                << fixed(100.0 * o.best_return / r.upper_bound, 2) << " % |\n";
    } else {
      std::cout << "refused: " << r.error << " | " << estimate(r) << " | | | | | | "
                << mib(r.peak_bytes) << " | | |\n";
    }
  }
}

// The exact run of the same input, reward and size, when it finished.
const Run* exactOf(const std::vector<Run>& runs, const Run& r) {
  for (const Run& e : runs) {
    if (e.input == r.input && e.reward == r.reward && e.width == r.width && e.mode == "exact" &&
        e.result) {
      return &e;
    }
  }
  return nullptr;
}

// Worst and median over the photographs, per reward, size and mode.
void printSummary(const std::vector<Run>& runs) {
  std::cout << "\n## Worst and median over the photographs\n\n| reward | size | mode | finished | "
               "seconds worst / median | memory_bytes MiB worst / median | peak RSS MiB worst / "
               "median | states worst / median | return / exact worst / median | within "
            << fixed(kSecondsTarget, 0)
            << " s and 1 GB |\n|---|---|---|---:|---|---|---|---|---|---:|\n";
  std::vector<std::tuple<std::string, int, int, std::string>> keys;
  for (const Run& r : runs) {
    const auto key = std::make_tuple(r.reward, r.width, r.height, r.mode);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  for (const auto& [reward, width, height, mode] : keys) {
    std::vector<double> seconds, memory, peak, states, ratio;
    int total = 0;
    int within = 0;
    for (const Run& r : runs) {
      if (r.reward != reward || r.width != width || r.mode != mode) continue;
      ++total;
      if (!r.result) continue;
      seconds.push_back(r.result->seconds);
      memory.push_back(double(r.result->memory_bytes));
      peak.push_back(r.peak_bytes);
      states.push_back(double(r.result->states));
      if (r.result->seconds < kSecondsTarget && r.peak_bytes < kBytesTarget) ++within;
      if (const Run* e = exactOf(runs, r); e != nullptr && e->result->best_return > 0.0) {
        ratio.push_back(r.result->best_return / e->result->best_return);
      }
    }
    const auto pair = [](const std::vector<double>& v, auto format) {
      if (v.empty()) return std::string("-");
      return format(*std::max_element(v.begin(), v.end())) + " / " + format(median(v));
    };
    const auto worstRatio = [&] {
      if (ratio.empty()) return std::string("-");
      return fixed(100.0 * *std::min_element(ratio.begin(), ratio.end()), 2) + " % / " +
             fixed(100.0 * median(ratio), 2) + " %";
    };
    std::cout << "| " << reward << " | " << width << "x" << height << " | " << mode << " | "
              << seconds.size() << " of " << total << " | "
              << pair(seconds, [](double v) { return fixed(v, 2); }) << " | "
              << pair(memory, [](double v) { return mib(v); }) << " | "
              << pair(peak, [](double v) { return mib(v); }) << " | "
              << pair(states, [](double v) { return fixed(v, 0); }) << " | " << worstRatio()
              << " | " << within << " of " << total << " |\n";
  }
}

// Which modes meet the targets at the full size on every input.
void printTargets(const std::vector<Run>& runs) {
  std::cout << "\n## Targets at " << kWidth << "x" << kHeight << ": under "
            << fixed(kSecondsTarget, 0) << " s and under 1 GB of peak resident memory\n\n";
  std::map<std::string, std::pair<int, int>> tally;  // "reward mode" -> (met, runs)
  std::vector<std::string> order;
  for (const Run& r : runs) {
    if (r.width != kWidth || r.height != kHeight) continue;
    const std::string key = r.reward + " reward, mode " + r.mode;
    if (tally.count(key) == 0) order.push_back(key);
    auto& [met, total] = tally[key];
    ++total;
    if (r.result && r.result->seconds < kSecondsTarget && r.peak_bytes < kBytesTarget) {
      ++met;
    }
  }
  if (order.empty()) std::cout << "- no run at the full size\n";
  for (const std::string& key : order) {
    const auto [met, total] = tally[key];
    std::cout << "- " << key << ": " << (met == total ? "met" : "missed") << " (" << met << " of "
              << total << " inputs)\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = readSettings(argc, argv);
  // Tables on standard output; the library's log lines (progress of long searches) to the error
  // stream.
  ScopedLogSink log(std::make_shared<StreamLogSink>(std::cerr, std::cerr));
  startInterpreter();
  Grammar2D grammar;
  grammar.load(std::string(LINTRA_SOURCE_DIR) + "/" + kGrammar, true);
  const std::string dir = (fs::temp_directory_path() / "lintra_optimum_scaling").string();
  fs::create_directories(dir);

  std::vector<Input> inputs;
  std::vector<std::string> rewards = {"simple"};
  if (settings.images.empty()) {
    inputs.push_back({"drawn", drawStreetLabels(grammar.classMap()), {}});
  } else {
    inputs = readPhotos(settings);
    rewards = settings.rewards;
  }
  std::cout << "# Best-parse search of " << kGrammar << " (" << grammar.ruleCount()
            << " expanded rules) by image size and mode\n\nState budget " << settings.max_states
            << ", time budget "
            << (settings.max_seconds > 0.0 ? fixed(settings.max_seconds, 0) + " s" : "none")
            << ", pruning " << (settings.prune ? "on" : "off") << "; inputs: "
            << (settings.images.empty()
                    ? "a street label picture drawn here"
                    : std::to_string(inputs.size()) + " photographs of " + settings.images)
            << ".\n";
  std::cout.flush();

  std::vector<Run> runs;
  bool peak_reset = true;
  for (const std::string& reward : rewards) {
    for (const Input& input : inputs) {
      std::vector<Run> more = runInput(settings, grammar, input, reward, dir, peak_reset);
      runs.insert(runs.end(), more.begin(), more.end());
    }
  }
  double largest_peak = 0.0;
  for (const Run& r : runs) largest_peak = std::max(largest_peak, r.peak_bytes);
  for (const std::string& reward : rewards) {
    std::vector<Run> of_reward;
    for (const Run& r : runs) {
      if (r.reward == reward) of_reward.push_back(r);
    }
    std::cout << "\n## " << reward << " reward\n";
    printRuns(of_reward, !settings.images.empty());
  }
  if (!settings.images.empty()) printSummary(runs);
  printTargets(runs);
  std::cout << "\nPeak RSS: "
            << (peak_reset ? "VmHWM of each run alone (reset before it through "
                             "/proc/self/clear_refs), including the process's resident base"
                           : "VmHWM of the process so far (this kernel cannot reset it)")
            << "; memory_bytes: the largest memo of a pass. Largest peak of a run: "
            << mib(largest_peak) << " MiB.\n";
  return 0;
}
