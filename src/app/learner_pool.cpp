#include "app/learner_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "numeric/random.h"
#include "rl/learning_rounds.h"

namespace lintra {

namespace {

// One learner alone: it reports every episode on the calling thread, as the loop sees it.
class SoleCallback : public ILearningCallback {
 public:
  SoleCallback(const std::atomic<bool>& stop, IPoolObserver* observer)
      : stop_(stop), observer_(observer) {}

  bool onEpisode(const EpisodeSummary& e, const Environment& env) override {
    if (observer_ != nullptr) {
      PoolProgress p;
      p.episode = e.episode;
      p.learnReturn = e.learnReturn;
      p.greedyReturn = e.greedyReturn;
      p.bestReturn = e.bestReturn;
      p.improved = e.improved;
      // The environment still holds the parse the greedy episode completed.
      if (e.improved) p.best = &env.derivation();
      observer_->onProgress(p);
    }
    return !stop_;
  }

 private:
  const std::atomic<bool>& stop_;
  IPoolObserver* observer_;
};

// What the learners of a pool share: their progress counts and the best parse of them all,
// which only the reporting thread reads. Learners take the lock only when they beat the best.
class SharedBest {
 public:
  // With `summed`, reports give the episodes of every learner together, not their mean.
  SharedBest(std::size_t learners, bool summed) : done_(learners), summed_(summed) {}

  // On learner `i`'s thread after each of its episodes.
  void episodeDone(std::size_t i, const EpisodeSummary& e, const Environment& env) {
    done_[i].store(e.episode, std::memory_order_relaxed);
    if (i == 0) {
      lead_learn_.store(e.learnReturn, std::memory_order_relaxed);
      lead_greedy_.store(e.greedyReturn, std::memory_order_relaxed);
    }
    // Most improvements of one learner are no improvement of the pool: checked before locking.
    if (!e.improved || e.bestReturn <= best_hint_.load(std::memory_order_relaxed)) return;
    const std::lock_guard lock(mutex_);
    if (e.bestReturn <= best_return_) return;
    best_return_ = e.bestReturn;
    best_hint_.store(e.bestReturn, std::memory_order_relaxed);
    best_ = env.derivation();
    fresh_ = true;
  }

  void learnerEnded(std::size_t i, int episodes) {
    done_[i].store(episodes, std::memory_order_relaxed);
    {
      const std::lock_guard lock(mutex_);
      --running_;
    }
    ended_.notify_all();
  }

  // On the reporting thread: waits until a report is due (or a learner ends), then fills `p`;
  // `best` receives a copy of a best parse not reported yet. False once every learner ended.
  bool nextReport(PoolProgress& p, std::optional<Shape2D>& best) {
    std::unique_lock lock(mutex_);
    const int running = running_;
    ended_.wait_for(lock, std::chrono::duration<double>(kPoolReportSeconds), [&] {
      return running_ != running;
    });
    p.running = running_;
    p.bestReturn = best_return_;
    p.improved = fresh_;
    if (fresh_) best = best_;
    fresh_ = false;
    lock.unlock();
    long long sum = 0;
    for (const std::atomic<int>& d : done_) sum += d.load(std::memory_order_relaxed);
    p.episode = static_cast<int>(summed_ ? sum : sum / static_cast<long long>(done_.size()));
    p.learnReturn = lead_learn_.load(std::memory_order_relaxed);
    p.greedyReturn = lead_greedy_.load(std::memory_order_relaxed);
    return p.running > 0;
  }

  void setRunning(int running) { running_ = running; }

 private:
  std::vector<std::atomic<int>> done_;
  bool summed_;
  std::atomic<double> lead_learn_{0.0};
  std::atomic<double> lead_greedy_{0.0};
  std::atomic<double> best_hint_{-std::numeric_limits<double>::max()};
  std::mutex mutex_;
  std::condition_variable ended_;
  double best_return_ = -std::numeric_limits<double>::max();
  Shape2D best_;
  bool fresh_ = false;
  int running_ = 0;
};

// A learner of several: hands its episodes to the shared state and stops with the pool.
class SharedCallback : public ILearningCallback {
 public:
  SharedCallback(std::size_t index,
                 SharedBest& shared,
                 const std::atomic<bool>& stop,
                 const std::atomic<bool>& failed)
      : index_(index), shared_(shared), stop_(stop), failed_(failed) {}

  bool onEpisode(const EpisodeSummary& e, const Environment& env) override {
    shared_.episodeDone(index_, e, env);
    return !stop_ && !failed_;
  }

 private:
  std::size_t index_;
  SharedBest& shared_;
  const std::atomic<bool>& stop_;
  const std::atomic<bool>& failed_;
};

// `agent` stands for learner.agent: a round learner of it when the pool learns in rounds.
void learn(Learner& learner, Agent& agent, LearningOptions options, ILearningCallback& callback) {
  setRandomSeed(learner.seed);
  options.seed = learner.seed;
  learner.summary = runLearning(agent, *learner.environment, options, &callback);
}

// Learners that point to one agent: for as long as this lives, either each learns through a
// round learner of its own, or the agent shares its tables.
class TableSharing {
 public:
  explicit TableSharing(const std::vector<Learner>& learners)
      : agent_(learners.size() > 1 && std::all_of(learners.begin(),
                                                  learners.end(),
                                                  [&](const Learner& l) {
                                                    return l.agent == learners.front().agent;
                                                  })
                   ? learners.front().agent
                   : nullptr) {
    if (agent_ == nullptr) return;
    if (agent_->canLearnInRounds()) {
      for (std::size_t i = 0; i < learners.size(); ++i) {
        round_learners_.push_back(agent_->roundLearner(i));
      }
    } else {
      agent_->shareTables(true);
    }
  }
  TableSharing(const TableSharing&) = delete;
  TableSharing& operator=(const TableSharing&) = delete;
  ~TableSharing() {
    if (agent_ != nullptr && round_learners_.empty()) agent_->shareTables(false);
  }
  Agent* agent() const { return agent_; }
  bool inRounds() const { return !round_learners_.empty(); }
  // The agent learner i trains.
  Agent& agentOf(const std::vector<Learner>& learners, std::size_t i) const {
    return inRounds() ? *round_learners_[i] : *learners[i].agent;
  }
  std::vector<Agent*> roundLearners() const {
    std::vector<Agent*> all;
    for (const std::unique_ptr<Agent>& a : round_learners_) all.push_back(a.get());
    return all;
  }

 private:
  Agent* agent_;
  std::vector<std::unique_ptr<Agent>> round_learners_;
};

int winnerOf(const std::vector<Learner>& learners) {
  int winner = 0;
  bool found = false;
  for (std::size_t i = 0; i < learners.size(); ++i) {
    const LearningSummary& s = learners[i].summary;
    if (!s.best.hasTree()) continue;
    if (!found || s.bestReturn > learners[static_cast<std::size_t>(winner)].summary.bestReturn) {
      winner = static_cast<int>(i);
      found = true;
    }
  }
  return winner;
}

}  // namespace

int runLearners(std::vector<Learner>& learners,
                const LearningOptions& options,
                const std::atomic<bool>& stop,
                IPoolObserver* observer,
                int roundEpisodes) {
  if (learners.empty()) return 0;
  if (learners.size() == 1) {
    SoleCallback callback(stop, observer);
    learn(learners.front(), *learners.front().agent, options, callback);
    return 0;
  }
  const TableSharing sharing(learners);
  LearningOptions pool_options = options;
  std::optional<SharedEpisodes> episodes;
  std::optional<LearningRounds> rounds;
  if (sharing.inRounds()) {
    rounds.emplace(*sharing.agent(),
                   sharing.roundLearners(),
                   roundEpisodes,
                   options.episodes,
                   options.patience,
                   options.settledExploration);
    pool_options.rounds = &*rounds;
    sharing.agent()->onRunStart();
  } else if (sharing.agent() != nullptr) {
    episodes.emplace(options.episodes, options.patience, options.settledExploration);
    pool_options.shared = &*episodes;
    sharing.agent()->onRunStart();
  }
  SharedBest shared(learners.size(), sharing.agent() != nullptr);
  shared.setRunning(static_cast<int>(learners.size()));
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures(learners.size());
  std::exception_ptr report_failure;
  {
    std::vector<std::jthread> threads;
    threads.reserve(learners.size());
    for (std::size_t i = 0; i < learners.size(); ++i) {
      threads.emplace_back([&, i] {
        SharedCallback callback(i, shared, stop, failed);
        LearningOptions mine = pool_options;
        mine.learner = i;
        try {
          learn(learners[i], sharing.agentOf(learners, i), mine, callback);
        } catch (...) {
          // Caught at the thread boundary and rethrown on the caller's thread.
          failures[i] = std::current_exception();
          failed = true;
        }
        shared.learnerEnded(
            i, sharing.agent() != nullptr ? learners[i].summary.episodes : options.episodes);
      });
    }
    try {
      bool more = true;
      while (more) {
        // The report after the last learner's end carries its last improvement.
        PoolProgress p;
        std::optional<Shape2D> best;
        more = shared.nextReport(p, best);
        p.best = best ? &*best : nullptr;
        p.improved = p.best != nullptr;
        if (observer != nullptr) observer->onProgress(p);
      }
    } catch (...) {
      // The learners would otherwise run every episode before the threads are joined.
      report_failure = std::current_exception();
      failed = true;
    }
  }
  // Updates of a round that a stop cut short go in too.
  if (rounds) rounds->mergeRemaining();
  if (report_failure) std::rethrow_exception(report_failure);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return winnerOf(learners);
}

}  // namespace lintra
