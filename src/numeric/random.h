#pragma once

// The program's one source of random numbers. Every thread draws from a generator of its own
// (a std::mt19937_64), so the window thread and the learning thread never share one and a
// seeded run repeats whatever other threads draw. A thread's generator starts from the time
// and a count of the threads started so far, so two threads of one instant still differ;
// setRandomSeed makes the calling thread's draws repeatable.

namespace lintra {

// Reseeds the calling thread's generator: the same seed gives the same draws after it.
void setRandomSeed(unsigned seed);
// The wall-clock time in seconds, the seed of a run given none (printed, so it can be reused).
unsigned randomSeedFromTime();
// The seed of stream `stream` (0, 1, ...) of a run seeded with `seed`: `seed` itself for stream
// 0, so that a run of one stream draws as it always did, and for the others a mix of both that
// differs from stream to stream (parallel learners of one run must not repeat each other).
unsigned streamSeed(unsigned seed, int stream);

// Uniform in [0, n); n must be at least 1 (std::invalid_argument otherwise).
int randomInt(int n);
// Uniform in [0, 1).
double randomUnit();
// Uniform in [lo, hi) for lo < hi; lo when lo == hi.
double randomUniform(double lo, double hi);

}  // namespace lintra
