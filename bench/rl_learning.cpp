// Learning on the default grammar over a synthetic 1024 x 768 facade with the GMM reward
// (learnt from a full example labelling), Q-learning with "e-dd": environment steps and
// episodes per second, a learning step against a bare rule application (the learner's sequences
// applied again binding and scoring nothing), and the memory of the value tables after 10,000
// episodes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "grammar/python_wrap2d.h"
#include "numeric/random.h"
#include "reward/gmm_reward.h"
#include "rl/agent_factory.h"
#include "rl/learning_loop.h"

namespace {

using namespace lintra;

// Silences the reports of loading and training while a setup runs.
struct Quiet {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Quiet() { std::cout.rdbuf(old); }
};

struct Setup {
  std::string image;
  Grammar2D grammar;
  Environment env;
  std::unique_ptr<AgentConfig> config;
};

Setup& setup() {
  static Setup s = [] {
    Quiet quiet;
    Setup s;
    startInterpreter();
    const int w = 1024, h = 768;
    const std::string dir = (std::filesystem::temp_directory_path() / "lintra_rl_bench").string();
    std::filesystem::create_directories(dir);
    // Sky above row 120, wall with a 4 x 4 grid of windows, a door at the bottom middle.
    cv::Mat img(h, w, CV_8UC3);
    Array<unsigned char> example(w, h, 3);
    setRandomSeed(3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        Color label(128, 0, 0);  // wall
        cv::Vec3b bgr(70, 90, 170);
        if (y < 120) {
          label = Color(0, 128, 128), bgr = cv::Vec3b(230, 200, 150);  // sky
        } else if (y > 640 && x > 450 && x < 570) {
          label = Color(128, 128, 0), bgr = cv::Vec3b(30, 60, 90);  // door
        } else if ((x % 256) > 70 && (x % 256) < 190 && ((y - 120) % 130) > 30 &&
                   ((y - 120) % 130) < 100 && y < 640) {
          label = Color(0, 0, 128), bgr = cv::Vec3b(60, 40, 30);  // window
        }
        for (int c = 0; c < 3; ++c) bgr[c] = cv::saturate_cast<uchar>(bgr[c] + randomInt(21) - 10);
        img.at<cv::Vec3b>(y, x) = bgr;
        example(x, y, 0) = label.r, example(x, y, 1) = label.g, example(x, y, 2) = label.b;
      }
    }
    s.image = dir + "/facade.png";
    cv::imwrite(s.image, img);
    s.grammar.load("grammars/four_color.xml", true);
    const GMMReward reward(s.image, s.grammar.classMap(), example, 3, dir + "/gmm");
    s.env.setRules(s.grammar);
    s.env.setReward(reward);
    s.env.setDerivation(Shape2D(s.image));
    Array<double> grey(w, h);
    cv::Mat g = cv::imread(s.image, cv::IMREAD_GRAYSCALE);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) grey(x, y) = g.at<uchar>(y, x);
    s.config = std::make_unique<AgentConfig>(
        s.grammar, dir + "/run", grey, 10000, makePolicy("e-dd", "exp", 1.0, 0.01, 10000, 1.0));
    return s;
  }();
  return s;
}

// One pair of a learning and a greedy episode, as the learning loop runs them.
void BM_LearnEpisode(benchmark::State& state, const char* agent_type) {
  Setup& s = setup();
  std::unique_ptr<Agent> agent = makeAgent(*s.config, agent_type);
  Environment env(s.env);
  setRandomSeed(11);
  long steps = 0;
  long greedy_steps = 0;
  for (auto _ : state) {
    agent->learnEpisode(env);
    steps += static_cast<long>(env.sequence().size());
    agent->greedyEpisode(env);
    steps += static_cast<long>(env.sequence().size());
    greedy_steps += static_cast<long>(env.sequence().size());
  }
  state.counters["greedy_steps"] = double(greedy_steps) / double(state.iterations());
  state.counters["steps_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["episodes_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["steps_per_episode"] = double(steps) / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_LearnEpisode, Qlearning, "Qlearning")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LearnEpisode, subtree, "subtree")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The sequences of 200 learning episodes, from a fresh agent.
std::vector<std::vector<int>> learntSequences(Setup& s) {
  std::unique_ptr<Agent> agent = makeAgent(*s.config, "Qlearning");
  Environment env(s.env);
  setRandomSeed(11);
  std::vector<std::vector<int>> sequences;
  for (int i = 0; i < 200; ++i) {
    agent->learnEpisode(env);
    sequences.push_back(env.sequence());
  }
  return sequences;
}

// Bare rule applications: the sequences the learner produced, each rule applied to its leaf as
// the environment applies it (the grammar has no scripts: nothing is bound), without rewards,
// tables or checks. Returns the applications made.
long applyBare(Grammar2D& rules, Shape2D& derivation, const std::vector<int>& sequence) {
  derivation.resetToRoot();
  auto rule = sequence.begin();
  for (auto leaf = derivation.leafBegin(); leaf != derivation.leafEnd() && rule != sequence.end();
       ++leaf) {
    Rule2D& r = rules.rule(static_cast<std::size_t>(*rule));
    if (r.lhs() != leaf->data().bs.id) continue;  // a terminal leaf
    r.apply(*leaf);
    ++rule;
  }
  return static_cast<long>(rule - sequence.begin());
}

void BM_BareApplication(benchmark::State& state) {
  Setup& s = setup();
  const std::vector<std::vector<int>> sequences = learntSequences(s);
  Grammar2D rules = s.grammar;
  Shape2D derivation(s.env.derivation());
  std::size_t k = 0;
  long steps = 0;
  for (auto _ : state) steps += applyBare(rules, derivation, sequences[k++ % sequences.size()]);
  state.counters["applications_per_s"] =
      benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["mean_sequence"] = double(steps) / double(k);
}
BENCHMARK(BM_BareApplication)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A learning step against a bare rule application, timed in alternating rounds of the same run:
// ns per environment step of learning and greedy episodes (Q-learning), ns per bare application
// of the learner's own sequences, and their ratio.
void BM_StepOverBareApplication(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Setup& s = setup();
  const std::vector<std::vector<int>> sequences = learntSequences(s);
  std::unique_ptr<Agent> agent = makeAgent(*s.config, "Qlearning");
  Environment env(s.env);
  Grammar2D rules = s.grammar;
  Shape2D derivation(s.env.derivation());
  setRandomSeed(11);
  double learn_ns = 0.0;
  double bare_ns = 0.0;
  long learn_steps = 0;
  long bare_steps = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    constexpr int kRound = 20;
    const auto t0 = Clock::now();
    for (int i = 0; i < kRound; ++i) {
      agent->learnEpisode(env);
      learn_steps += static_cast<long>(env.sequence().size());
      agent->greedyEpisode(env);
      learn_steps += static_cast<long>(env.sequence().size());
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < 2 * kRound; ++i) {
      bare_steps += applyBare(rules, derivation, sequences[k++ % sequences.size()]);
    }
    const auto t2 = Clock::now();
    learn_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    bare_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double step = learn_ns / double(learn_steps);
  const double bare = bare_ns / double(bare_steps);
  state.counters["ns_per_learning_step"] = step;
  state.counters["ns_per_bare_application"] = bare;
  state.counters["step_over_bare"] = step / bare;
}
BENCHMARK(BM_StepOverBareApplication)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TableMemory10k(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    std::unique_ptr<Agent> agent = makeAgent(*s.config, "Qlearning");
    Environment env(s.env);
    // After the copies of the image and the reward's maps: what remains is tables, the best
    // parse and the return lists.
    const std::size_t before = mallinfo2().uordblks;
    LearningOptions options;
    options.episodes = 10000;
    options.seed = seedRandom(5);
    const LearningSummary summary = runLearning(*agent, env, options);
    const std::size_t after = mallinfo2().uordblks;
    std::size_t entries = 0;
    for (const auto& [st, v] : agent->valueTable().table()) entries += v.size();
    state.counters["states"] = double(agent->valueTable().states().size());
    state.counters["entries"] = double(entries);
    state.counters["heap_MiB"] = double(after - before) / (1024.0 * 1024.0);
    state.counters["best_return"] = summary.bestReturn;
  }
}
BENCHMARK(BM_TableMemory10k)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
