// Learning curves against the exact optimum. For each grammar a 600 x 480 label image is painted
// from a random derivation of that grammar (every terminal in its class colour), so the truth
// parse scores the whole image under the simple reward. Each agent learns for 10,000 episodes
// from seeds 1 to 5; the table gives the best greedy return so far over the reference (the exact
// optimum, or the best Q-learning return where the optimum refuses the grammar) after 200, 1,000,
// 2,000 and 10,000 episodes, worst and median over the seeds, and the cost of an episode.
//
//   learning_curves [--seeds N] [--episodes N] [--agents A,B,...] [--grammars G,H,...]
//
// LINTRA_CURVES_SEEDS and LINTRA_CURVES_EPISODES set the same as the flags, for a quick run.
// Agents the factory does not know are reported and skipped, so the list may name agents that
// are still to come.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/optimum.h"
#include "app/synthetic_facade.h"
#include "bench_args.h"
#include "grammar/grammar2d.h"
#include "grammar/python_wrap2d.h"
#include "numeric/array.h"
#include "reward/reward.h"
#include "rl/agent_factory.h"
#include "rl/environment.h"
#include "rl/learning_loop.h"
#include "rl/policy.h"

namespace {

using namespace lintra;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 600;
constexpr int kHeight = 480;
constexpr unsigned kFacadeSeed = 7;
const std::vector<int> kCheckpoints = {200, 1000, 2000, 10000};

// Silences what grammars and agents report on standard output while they build and learn.
struct Quiet {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Quiet() { std::cout.rdbuf(old); }
};

// One learner as the table names it: an agent type and the policy it explores with.
struct Learner {
  std::string label;
  std::string type;
  std::string policy;
};

struct Settings {
  int seeds = 5;
  int episodes = 10000;
  std::vector<Learner> learners = {{"Qlearning", "Qlearning", "e-dd"},
                                   {"subtree", "subtree", "e-dd"},
                                   {"Qlearning e-greedy", "Qlearning", "e-greedy"}};
  std::vector<std::string> grammars = {
      "grammars/four_color.xml", "grammars/facade_rich.xml", "grammars/floor_and_tile.xml"};
};

using lintra::bench::fixed;
using lintra::bench::median;
using lintra::bench::positive;
using lintra::bench::splitList;

Settings readSettings(int argc, char** argv) {
  Settings s;
  if (const char* v = std::getenv("LINTRA_CURVES_SEEDS")) s.seeds = positive(v, "seeds");
  if (const char* v = std::getenv("LINTRA_CURVES_EPISODES")) s.episodes = positive(v, "episodes");
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "usage: learning_curves [--seeds N] [--episodes N] [--agents A,B] "
                   "[--grammars G,H]\n";
      std::exit(2);
    }
    const std::string value = argv[++i];
    if (flag == "--seeds") {
      s.seeds = positive(value, "--seeds");
    } else if (flag == "--episodes") {
      s.episodes = positive(value, "--episodes");
    } else if (flag == "--agents") {
      // "NAME" explores with e-dd, "NAME:POLICY" with the policy named.
      s.learners.clear();
      for (const std::string& item : splitList(value)) {
        const std::size_t colon = item.find(':');
        const std::string type = item.substr(0, colon);
        const std::string policy = colon == std::string::npos ? "e-dd" : item.substr(colon + 1);
        s.learners.push_back({policy == "e-dd" ? type : type + " " + policy, type, policy});
      }
    } else if (flag == "--grammars") {
      s.grammars = splitList(value);
    } else {
      std::cerr << "unknown flag " << flag << "\n";
      std::exit(2);
    }
  }
  return s;
}

// The label image of a random derivation: every terminal leaf painted in its class colour over
// the pixels the reward counts for it (the reward's own pixel boxes), so the truth scores every
// pixel it covers. Returns the number of pixels no terminal covers.
int paintLabels(const Grammar2D& grammar,
                const Shape2D& truth,
                const std::string& blank_file,
                const std::string& label_file) {
  const ClassMap classes = grammar.classMap();
  std::map<std::string, Color> colour_of;
  for (const auto& [colour, name] : classes) colour_of.emplace(name, colour);
  // Grey is no class colour (black and white would count for wall and window).
  const cv::Mat blank(kHeight, kWidth, CV_8UC3, cv::Scalar::all(90));
  cv::imwrite(blank_file, blank);
  const SimpleReward boxes(blank_file, classes);
  cv::Mat labels = blank.clone();
  cv::Mat covered(kHeight, kWidth, CV_8U, cv::Scalar(0));
  for (const ShapeNode& leaf : truth.leaves()) {
    const auto it = colour_of.find(leaf.data().bs.name);
    if (it == colour_of.end()) continue;
    const PixelBox b = boxes.pixelBox(leaf.data());
    if (b.isEmpty()) continue;
    const cv::Rect r(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    labels(r).setTo(cv::Scalar(it->second.b, it->second.g, it->second.r));
    covered(r).setTo(255);
  }
  cv::imwrite(label_file, labels);
  return kWidth * kHeight - cv::countNonZero(covered);
}

struct Curve {
  std::vector<double> best;  // best greedy return so far at each checkpoint
  double ms_per_episode = 0.0;
};

struct GrammarResult {
  std::string path;
  int rules = 0;
  int uncovered = 0;
  double truth_return = 0.0;
  std::optional<double> optimum;
  std::string optimum_note;  // why there is none, or how long it took
  double reference = 0.0;
  std::string reference_note;
  std::map<std::string, std::vector<Curve>> curves;  // learner label -> one curve per seed
};

GrammarResult runGrammar(const Settings& settings,
                         const std::vector<int>& checkpoints,
                         const std::string& path) {
  GrammarResult result;
  result.path = path;
  const std::string stem = std::filesystem::path(path).stem().string();
  const std::string dir =
      (std::filesystem::temp_directory_path() / "lintra_learning_curves" / stem).string();
  std::filesystem::create_directories(dir);

  Grammar2D grammar;
  SyntheticFacade facade;
  {
    Quiet quiet;
    grammar.load(std::string(LINTRA_SOURCE_DIR) + "/" + path, true);
    SyntheticFacadeOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.seed = kFacadeSeed;
    facade = synthesizeFacade(grammar, options);
  }
  result.rules = static_cast<int>(grammar.ruleCount());
  const std::string label_file = dir + "/labels.png";
  result.uncovered = paintLabels(grammar, facade.truth, dir + "/blank.png", label_file);

  Environment env;
  env.setRules(grammar);
  env.setReward(SimpleReward(label_file, grammar.classMap()));
  env.setDerivation(Shape2D(label_file));
  env.setRelativeStates(false);  // as the program's runs are set up
  env.setMdlCost(0);

  // The truth's return, stepped as a learner steps.
  {
    Environment replay(env);
    replay.reset();
    for (const int rule : facade.sequence) {
      Action action;
      action.rule = rule;
      result.truth_return += replay.step(action);
    }
  }

  const std::string problem = exactnessProblem(grammar);
  if (problem.empty()) {
    const auto start = Clock::now();
    const OptimumResult optimum = computeOptimum(grammar, Shape2D(label_file), *env.reward());
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    result.optimum = optimum.best_return;
    result.optimum_note = std::to_string(optimum.states) + " states, " + fixed(s, 2) + " s";
  } else {
    result.optimum_note = problem;
  }

  cv::Mat grey_mat = cv::imread(label_file, cv::IMREAD_GRAYSCALE);
  Array<double> grey(grey_mat.cols, grey_mat.rows);
  for (int y = 0; y < grey_mat.rows; ++y)
    for (int x = 0; x < grey_mat.cols; ++x) grey(x, y) = grey_mat.at<unsigned char>(y, x);

  const std::vector<std::string>& known = agentTypeNames();
  std::vector<Learner> learners;
  for (const Learner& learner : settings.learners) {
    if (std::find(known.begin(), known.end(), learner.type) != known.end()) {
      learners.push_back(learner);
    } else {
      std::cerr << "  " << learner.type << ": not an agent of this build, skipped\n";
    }
  }
  // Seed by seed, every learner in turn: a change in the machine's load falls on all of them.
  for (int seed = 1; seed <= settings.seeds; ++seed) {
    for (const Learner& learner : learners) {
      Curve curve;
      {
        Quiet quiet;
        // The light edition's settings: exponential schedules from 1 to 0.01, sigma 1.
        const Policy policy = makePolicy(learner.policy, "exp", 1.0, 0.01, settings.episodes, 1.0);
        AgentConfig config(grammar, dir + "/" + learner.type, grey, settings.episodes, policy);
        seedRandom(static_cast<unsigned>(seed));
        std::unique_ptr<Agent> agent = makeAgent(config, learner.type);
        Environment run(env);
        LearningOptions options;
        options.episodes = settings.episodes;
        options.seed = seedRandom(static_cast<unsigned>(seed));
        const auto start = Clock::now();
        const LearningSummary summary = runLearning(*agent, run, options);
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        curve.ms_per_episode = 1e3 * s / settings.episodes;
        double top = -1e300;
        std::size_t next = 0;
        for (std::size_t e = 0; e < summary.greedyReturns.size(); ++e) {
          top = std::max(top, summary.greedyReturns[e]);
          while (next < checkpoints.size() &&
                 static_cast<std::size_t>(checkpoints[next]) == e + 1) {
            curve.best.push_back(top);
            ++next;
          }
        }
      }
      std::cerr << "  " << stem << " " << learner.label << " seed " << seed << ": best";
      for (std::size_t k = 0; k < checkpoints.size(); ++k) {
        std::cerr << " " << fixed(curve.best[k], 0) << " @" << checkpoints[k];
      }
      std::cerr << ", " << fixed(curve.ms_per_episode, 3) << " ms/episode\n";
      result.curves[learner.label].push_back(curve);
    }
  }

  if (result.optimum) {
    result.reference = *result.optimum;
    result.reference_note = "exact optimum";
  } else {
    // No exact optimum: the best final return of the first learner that ran (Q-learning in the
    // default list) over the seeds.
    for (const Learner& learner : settings.learners) {
      const auto it = result.curves.find(learner.label);
      if (it == result.curves.end()) continue;
      for (const Curve& c : it->second)
        result.reference = std::max(result.reference, c.best.back());
      result.reference_note = "best " + learner.label + " return after " +
                              std::to_string(checkpoints.back()) + " episodes over the seeds";
      break;
    }
  }
  return result;
}

void printTables(const Settings& settings,
                 const std::vector<int>& checkpoints,
                 const std::vector<GrammarResult>& results) {
  std::cout << "\n## References (" << kWidth << " x " << kHeight
            << " label image of a random derivation, seed " << kFacadeSeed << ", simple reward)\n\n"
            << "| grammar | expanded rules | uncovered pixels | truth return | exact optimum | "
               "reference | reference / truth |\n|---|---:|---:|---:|---|---|---:|\n";
  for (const GrammarResult& g : results) {
    std::cout << "| " << g.path << " | " << g.rules << " | " << g.uncovered << " | "
              << fixed(g.truth_return, 0) << " | "
              << (g.optimum ? fixed(*g.optimum, 0) + " (" + g.optimum_note + ")"
                            : "refused: " + g.optimum_note)
              << " | " << fixed(g.reference, 0) << " (" << g.reference_note << ") | "
              << fixed(100.0 * g.reference / g.truth_return, 2) << " % |\n";
  }

  std::cout
      << "\n## Best return / reference, worst and median of " << settings.seeds
      << " seeds\n\n| grammar | agent | episodes | worst | median |\n|---|---|---:|---:|---:|\n";
  for (const GrammarResult& g : results) {
    for (const auto& learner : settings.learners) {
      const auto it = g.curves.find(learner.label);
      if (it == g.curves.end()) continue;
      for (std::size_t k = 0; k < checkpoints.size(); ++k) {
        std::vector<double> ratios;
        for (const Curve& c : it->second) ratios.push_back(c.best[k] / g.reference);
        std::cout << "| " << g.path << " | " << learner.label << " | " << checkpoints[k] << " | "
                  << fixed(100.0 * *std::min_element(ratios.begin(), ratios.end()), 2) << " % | "
                  << fixed(100.0 * median(ratios), 2) << " % |\n";
      }
    }
  }

  std::cout << "\n## Cost of an episode (learn + greedy), median of " << settings.seeds
            << " seeds\n\n| grammar | agent | ms per episode | ratio to "
            << settings.learners.front().label << " |\n|---|---|---:|---:|\n";
  for (const GrammarResult& g : results) {
    const auto msOf = [&](const std::string& label) {
      std::vector<double> ms;
      for (const Curve& c : g.curves.at(label)) ms.push_back(c.ms_per_episode);
      return median(ms);
    };
    const std::string& base = settings.learners.front().label;
    const double base_ms = g.curves.count(base) != 0 ? msOf(base) : 0.0;
    for (const auto& learner : settings.learners) {
      if (g.curves.count(learner.label) == 0) continue;
      const double ms = msOf(learner.label);
      std::cout << "| " << g.path << " | " << learner.label << " | " << fixed(ms, 3) << " | "
                << (base_ms > 0.0 ? fixed(ms / base_ms, 2) : "-") << " |\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = readSettings(argc, argv);
  std::vector<int> checkpoints;
  for (int c : kCheckpoints) {
    if (c < settings.episodes) checkpoints.push_back(c);
  }
  checkpoints.push_back(settings.episodes);
  startInterpreter();
  std::vector<GrammarResult> results;
  for (const std::string& path : settings.grammars) {
    std::cerr << path << "\n";
    results.push_back(runGrammar(settings, checkpoints, path));
  }
  printTables(settings, checkpoints, results);
  return 0;
}
