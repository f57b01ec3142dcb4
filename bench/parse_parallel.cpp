// Parallel learners and early stopping on the bundled image (images/default.png, its painted
// examples, grammars/four_color.xml), measured against the exact optimum.
//
// Patience: every seed learns for the whole run once; as the patience only cuts a run short
// (nothing before the stop changes), the stop of each K follows from the recorded greedy returns
// and the exploration schedule. The table gives, per K, the episodes run and the best return at
// the stop over the optimum (worst and median over the seeds).
//
// Threads: pools of N learners learn for the whole run without patience; the table gives the
// pool's wall time, each learner's episode rate, and the time the pool's best first reaches a
// fraction of the optimum (each learner's episode at that point over its rate; the pool reaches
// it when its first learner does), median over pools of different seeds, and its ratio to N = 1.
// Three kinds of pool: learners of their own agents that each run every episode (threads), the
// same with the episodes shared out, each running episodes / N on its own schedule (shared), and
// learners of one agent whose tables they share, the episodes and the schedule theirs together
// (sharing: what `parse --threads N` runs for the subtree agent, and for the agents that share
// by locks with --share-values). The subtree agent's learners learn in rounds, once per round
// length of --rounds (episodes per learner and round).
//
//   parse_parallel [--seeds N] [--pools N] [--episodes N] [--agents A,B] [--grammars G,H]
//                  [--patience K,L] [--settled F,G] [--threads N,M] [--fractions F,G]
//                  [--rounds R,S] [--tables patience,threads,shared,sharing]
//
// The grammars are the bundled one, whose rules bind their named sizes into the interpreter at
// every application (learners take turns at its lock: ParseRun runs one), and the same choices
// written as literal rules, which leave the interpreter alone.
//
// Run from the source folder (scripts/bench does), pinned to the cores it may use.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/kernel_rl.h"
#include "app/learner_pool.h"
#include "app/optimum.h"
#include "app/parse_run.h"
#include "bench_args.h"
#include "numeric/clock.h"
#include "numeric/random.h"

namespace {

using namespace lintra;
using lintra::bench::fixed;
using lintra::bench::median;
using lintra::bench::positive;
using lintra::bench::splitList;

struct Settings {
  int seeds = 8;  // runs of one learner for the patience table
  int pools = 4;  // pools of each size for the threads table
  // The bundled grammar, and the same choices as literal rules that leave the interpreter alone.
  std::vector<std::string> grammars = {"grammars/four_color.xml",
                                       "bench/grammars/four_color_literal.xml"};
  int episodes = kDefaultEpisodes;
  std::vector<std::string> agents = {"subtree", "Qlearning"};
  std::vector<int> patience = {100, 250, 500, 1000, 2000, 3000};
  std::vector<int> threads = {1, 2, 4};
  std::vector<double> fractions = {0.99, 0.995, 0.999};
  // Fractions of its start the exploration must come down to before the patience counts.
  std::vector<double> settled = {kSettledExploration, 0.2, 0.3};
  std::vector<std::string> tables = {"patience", "threads", "shared", "sharing"};
  std::vector<int> rounds = {kRoundEpisodes};
  bool has(const std::string& table) const {
    return std::find(tables.begin(), tables.end(), table) != tables.end();
  }
};

Settings readSettings(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "usage: parse_parallel [--seeds N] [--pools N] [--episodes N] [--agents A,B] "
                   "[--grammars G,H] [--patience K,L] [--settled F,G] [--threads N,M] "
                   "[--fractions F,G] [--rounds R,S] [--tables patience,threads,shared,sharing]\n";
      std::exit(2);
    }
    const std::string value = argv[++i];
    if (flag == "--seeds") {
      s.seeds = positive(value, flag);
    } else if (flag == "--pools") {
      s.pools = positive(value, flag);
    } else if (flag == "--grammars") {
      s.grammars = splitList(value);
    } else if (flag == "--episodes") {
      s.episodes = positive(value, flag);
    } else if (flag == "--agents") {
      s.agents = splitList(value);
    } else if (flag == "--patience") {
      s.patience.clear();
      for (const std::string& k : splitList(value)) s.patience.push_back(positive(k, flag));
    } else if (flag == "--threads") {
      s.threads.clear();
      for (const std::string& n : splitList(value)) s.threads.push_back(positive(n, flag));
    } else if (flag == "--rounds") {
      s.rounds.clear();
      for (const std::string& n : splitList(value)) s.rounds.push_back(positive(n, flag));
    } else if (flag == "--tables") {
      s.tables = splitList(value);
    } else if (flag == "--settled") {
      s.settled.clear();
      for (const std::string& f : splitList(value)) s.settled.push_back(std::stod(f));
    } else if (flag == "--fractions") {
      s.fractions.clear();
      for (const std::string& f : splitList(value)) s.fractions.push_back(std::stod(f));
    } else {
      std::cerr << "unknown flag " << flag << "\n";
      std::exit(2);
    }
  }
  return s;
}

// The bundled experiment with an agent of `type` for `episodes`.
void setUp(KernelRL& kernel, const std::string& type, int episodes) {
  const std::string prefix =
      (std::filesystem::temp_directory_path() / "lintra_parse_parallel" / "p").string();
  std::filesystem::create_directories(std::filesystem::path(prefix).parent_path());
  ExperimentSettings settings;
  settings.agentType = type;
  kernel.buildAgent(settings, prefix, episodes);
  kernel.buildEnvironment(
      {"images/default.png", "gmm", "images/default_examples.png", prefix, {}, {}}, settings);
}

// The episode from which the exploration of `agent` is down to `fraction` of its start.
int settledEpisode(const Agent& agent, int episodes, double fraction) {
  Policy policy = agent.policy();
  policy.resetExploration();
  const double settled = fraction * policy.exploration();
  for (int k = 1; k <= episodes; ++k) {
    policy.decay();
    if (policy.exploration() <= settled) return k;
  }
  return episodes + 1;
}

// Where a learner with patience K stops on `greedy` (the loop's rule), and its best then.
struct Stop {
  int episodes = 0;
  double best = 0.0;
};
Stop stopWith(const std::vector<double>& greedy, int patience, int settled_at) {
  Stop stop;
  stop.best = -std::numeric_limits<double>::max();
  int best_episode = 0;
  for (int e = 1; e <= static_cast<int>(greedy.size()); ++e) {
    if (greedy[static_cast<std::size_t>(e - 1)] > stop.best) {
      stop.best = greedy[static_cast<std::size_t>(e - 1)];
      best_episode = e;
    }
    stop.episodes = e;
    if (e >= settled_at && e - std::max(settled_at, best_episode) >= patience) break;
  }
  return stop;
}

// The first episode whose best so far reaches `target`; 0 when none does.
int episodeReaching(const std::vector<double>& greedy, double target) {
  double best = -std::numeric_limits<double>::max();
  for (std::size_t e = 0; e < greedy.size(); ++e) {
    best = std::max(best, greedy[e]);
    if (best >= target) return static_cast<int>(e) + 1;
  }
  return 0;
}

// CPU seconds of the whole process so far.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct PoolRun {
  double seconds = 0.0;
  double cpu = 0.0;  // CPU seconds of every learner together
  std::vector<LearningSummary> learners;
};

// How the learners of a pool learn.
enum class Pool {
  kOwnAgents,   // each its own agent, every episode
  kSplit,       // each its own agent, episodes / N
  kSharedAgent  // one agent, episodes of all together
};

// With `share`, one agent for every learner and `episodes` those of the pool (in rounds of
// `rounds` episodes per learner for an agent that learns in rounds); otherwise each learner's.
PoolRun runPool(const KernelRL& kernel,
                int count,
                unsigned seed,
                int episodes,
                bool share,
                int rounds = kRoundEpisodes) {
  std::vector<std::unique_ptr<Agent>> agents;
  std::vector<std::unique_ptr<Environment>> environments;
  std::vector<Learner> learners(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Learner& l = learners[static_cast<std::size_t>(i)];
    l.agent = share && i > 0 ? learners.front().agent
                             : agents.emplace_back(kernel.agent()->clone()).get();
    l.environment =
        environments.emplace_back(std::make_unique<Environment>(kernel.environment())).get();
    l.seed = streamSeed(seed, i);
  }
  LearningOptions options;
  options.episodes = episodes;
  const std::atomic<bool> stop{false};
  const auto started = std::chrono::steady_clock::now();
  const double cpu_before = cpuSeconds();
  runLearners(learners, options, stop, nullptr, rounds);
  PoolRun run;
  run.seconds = secondsSince(started);
  run.cpu = cpuSeconds() - cpu_before;
  for (Learner& l : learners) run.learners.push_back(std::move(l.summary));
  return run;
}

void patienceTable(const Settings& s, KernelRL& kernel, const std::string& agent, double optimum) {
  setUp(kernel, agent, s.episodes);
  std::vector<int> settled_at;
  for (const double f : s.settled)
    settled_at.push_back(settledEpisode(*kernel.agent(), s.episodes, f));
  std::vector<std::vector<double>> runs;
  for (int seed = 1; seed <= s.seeds; ++seed) {
    runs.push_back(runPool(kernel, 1, static_cast<unsigned>(seed), s.episodes, false)
                       .learners.front()
                       .greedyReturns);
  }
  std::cout << "\npatience, " << agent << ", " << s.seeds << " seeds of " << s.episodes
            << " episodes: episodes run (median, max) and best/optimum (worst, median)\n";
  std::cout << "  K     ";
  for (std::size_t f = 0; f < s.settled.size(); ++f) {
    std::cout << "  | settled at " << s.settled[f] << " (episode " << settled_at[f] << ")      ";
  }
  std::cout << "\n";
  std::vector<int> ks = s.patience;
  ks.push_back(0);  // no patience: the whole run
  for (const int k : ks) {
    std::cout << "  " << std::left << std::setw(6)
              << (k == 0 ? std::string("none") : std::to_string(k)) << std::right;
    for (std::size_t f = 0; f < s.settled.size(); ++f) {
      std::vector<double> episodes, ratios;
      for (const std::vector<double>& greedy : runs) {
        const Stop stop = k == 0 ? Stop{s.episodes, *std::max_element(greedy.begin(), greedy.end())}
                                 : stopWith(greedy, k, settled_at[f]);
        episodes.push_back(stop.episodes);
        ratios.push_back(stop.best / optimum);
      }
      std::cout << "  |" << std::setw(7) << fixed(median(episodes), 0) << std::setw(7)
                << fixed(*std::max_element(episodes.begin(), episodes.end()), 0) << std::setw(9)
                << fixed(*std::min_element(ratios.begin(), ratios.end()), 5) << std::setw(9)
                << fixed(median(ratios), 5);
    }
    std::cout << std::endl;
  }
}

void threadsTable(const Settings& s,
                  KernelRL& kernel,
                  const std::string& agent,
                  double optimum,
                  Pool pool,
                  int rounds = kRoundEpisodes) {
  std::cout << "\nthreads, " << agent << ", pools of seeds 1.." << s.pools << ", " << s.episodes
            << (pool == Pool::kOwnAgents ? " episodes per learner"
                : pool == Pool::kSplit   ? " episodes shared out among the learners"
                                         : " episodes of learners sharing one agent's tables");
  if (pool == Pool::kSharedAgent) {
    setUp(kernel, agent, s.episodes);
    if (kernel.agent()->canLearnInRounds()) std::cout << " in rounds of " << rounds;
  }
  std::cout << ", no patience; ratio: t(N) / t(" << s.threads.front() << ")\n";
  if (pool == Pool::kSharedAgent && !kernel.agent()->canLearnInRounds() &&
      !kernel.agent()->canShareTables()) {
    std::cout << "  (" << agent << " cannot share its tables: parse runs its own-agent pool)\n";
    return;
  }
  // A loaded machine gives a process fewer cores than it has threads: episodes per CPU second
  // say what the learners cost each other, the wall time what the machine gave.
  std::cout << "  N   wall s   ep/s per learner   ep per cpu s   best/optimum";
  for (const double f : s.fractions) std::cout << "   t(" << f << ") s  ratio";
  std::cout << "\n";
  std::vector<double> base(s.fractions.size(), 0.0);
  for (const int n : s.threads) {
    std::vector<double> walls, rates, bests, per_cpu;
    std::vector<std::vector<double>> reach(s.fractions.size());
    const int episodes = pool == Pool::kSplit ? std::max(1, s.episodes / n) : s.episodes;
    setUp(kernel, agent, episodes);
    for (int seed = 1; seed <= s.pools; ++seed) {
      const PoolRun run = runPool(
          kernel, n, static_cast<unsigned>(seed), episodes, pool == Pool::kSharedAgent, rounds);
      double ran = 0.0;  // episodes of every learner
      for (const LearningSummary& l : run.learners) ran += l.episodes;
      walls.push_back(run.seconds);
      rates.push_back(ran / n / run.seconds);
      per_cpu.push_back(ran / run.cpu);
      double best = 0.0;
      for (const LearningSummary& l : run.learners) best = std::max(best, l.bestReturn);
      bests.push_back(best / optimum);
      for (std::size_t f = 0; f < s.fractions.size(); ++f) {
        double first = std::numeric_limits<double>::infinity();
        for (const LearningSummary& l : run.learners) {
          const int e = episodeReaching(l.greedyReturns, s.fractions[f] * optimum);
          if (e > 0) first = std::min(first, run.seconds * e / l.episodes);
        }
        reach[f].push_back(first);
      }
    }
    const auto [low, high] = std::minmax_element(reach.front().begin(), reach.front().end());
    std::cout << "  " << std::setw(2) << n << std::setw(9) << fixed(median(walls), 3)
              << std::setw(19) << fixed(median(rates), 0) << std::setw(15)
              << fixed(median(per_cpu), 0) << std::setw(15) << fixed(median(bests), 5);
    for (std::size_t f = 0; f < s.fractions.size(); ++f) {
      const double t = median(reach[f]);
      if (n == s.threads.front()) base[f] = t;
      std::cout << std::setw(12) << fixed(t, 3) << std::setw(7)
                << (base[f] > 0.0 ? fixed(t / base[f], 2) : std::string("-"));
    }
    // The spread over the pools of the first fraction's time.
    std::cout << "   t(" << s.fractions.front() << ") over pools " << fixed(*low, 3) << ".."
              << fixed(*high, 3) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Settings s = readSettings(argc, argv);
  KernelRL kernel;
  for (const std::string& grammar : s.grammars) {
    kernel.setGrammar(grammar);
    kernel.openImage("images/default.png");  // a new grammar: the reward is built again
    setUp(kernel, s.agents.front(), s.episodes);
    Shape2D start = kernel.environment().derivation();
    start.resetToRoot();
    OptimumOptions o;
    o.mdl_cost = kernel.environment().mdlCost();
    const auto started = std::chrono::steady_clock::now();
    const OptimumResult optimum =
        computeOptimum(kernel.environment().rules(), start, *kernel.environment().reward(), o);
    std::cout << "\n== " << grammar << " on images/default.png: exact optimum "
              << fixed(optimum.best_return, 3) << " (" << fixed(secondsSince(started), 2)
              << " s)\n";
    for (const std::string& agent : s.agents) {
      if (s.has("patience")) patienceTable(s, kernel, agent, optimum.best_return);
      if (s.has("threads")) threadsTable(s, kernel, agent, optimum.best_return, Pool::kOwnAgents);
      if (s.has("shared")) threadsTable(s, kernel, agent, optimum.best_return, Pool::kSplit);
      if (s.has("sharing")) {
        setUp(kernel, agent, s.episodes);
        const bool in_rounds = kernel.agent()->canLearnInRounds();
        for (const int r : in_rounds ? s.rounds : std::vector<int>{kRoundEpisodes}) {
          threadsTable(s, kernel, agent, optimum.best_return, Pool::kSharedAgent, r);
        }
      }
    }
  }
  return 0;
}
