#include "numeric/random.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <random>
#include <stdexcept>
#include <string>

namespace lintra {
namespace {

std::atomic<unsigned> threads_started{0};

std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine = [] {
    const auto now = static_cast<unsigned long long>(
        std::chrono::system_clock::now().time_since_epoch().count());
    std::seed_seq seq{static_cast<unsigned>(now),
                      static_cast<unsigned>(now >> 32),
                      threads_started.fetch_add(1, std::memory_order_relaxed)};
    return std::mt19937_64(seq);
  }();
  return engine;
}

}  // namespace

void setRandomSeed(unsigned seed) { generator().seed(seed); }

unsigned randomSeedFromTime() { return static_cast<unsigned>(std::time(nullptr)); }

unsigned streamSeed(unsigned seed, int stream) {
  if (stream == 0) return seed;
  // splitmix64's finaliser: neighbouring seeds and streams land far apart.
  std::uint64_t z = (static_cast<std::uint64_t>(seed) << 32) ^ static_cast<std::uint32_t>(stream);
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<unsigned>(z ^ (z >> 32));
}

int randomInt(int n) {
  if (n < 1) throw std::invalid_argument("randomInt needs n >= 1, not " + std::to_string(n));
  return std::uniform_int_distribution<int>(0, n - 1)(generator());
}

double randomUnit() {
  // The top 53 bits fill a double's mantissa exactly: every value is below 1.
  return static_cast<double>(generator()() >> 11) * 0x1.0p-53;
}

double randomUniform(double lo, double hi) {
  const double v = lo + (hi - lo) * randomUnit();
  // lo + (hi - lo) * u can round up to hi when u is just below 1.
  return v < hi ? v : (lo < hi ? std::nextafter(hi, lo) : lo);
}

}  // namespace lintra
