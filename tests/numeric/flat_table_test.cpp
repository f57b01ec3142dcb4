#include "numeric/flat_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace lintra {
namespace {

// Keys whose home slot in a table of `capacity` slots is `slot`.
std::vector<std::uint64_t> keysAt(std::size_t slot, std::size_t capacity, std::size_t count) {
  std::vector<std::uint64_t> keys;
  for (std::uint64_t k = 1; keys.size() < count; ++k) {
    if ((mixBits(k) & (capacity - 1)) == slot) keys.push_back(k);
  }
  return keys;
}

// Runs of colliding keys, one ending before the last slot and one wrapping past it to the
// first, with each member erased in turn: the others stay found, the erased one is gone.
class FlatTableCollisions : public testing::TestWithParam<std::size_t> {};

TEST_P(FlatTableCollisions, EraseKeepsTheRestOfARunFound) {
  constexpr std::size_t kCapacity = 64;  // the run of six stays below the growth threshold
  const std::vector<std::uint64_t> run = keysAt(GetParam(), kCapacity, 6);
  for (std::size_t erased = 0; erased < run.size(); ++erased) {
    FlatTable<int> table(kCapacity);
    for (std::size_t i = 0; i < run.size(); ++i) table.put(run[i], static_cast<int>(i));
    ASSERT_EQ(table.capacity(), kCapacity);
    EXPECT_TRUE(table.erase(run[erased]));
    EXPECT_FALSE(table.erase(run[erased]));
    EXPECT_EQ(table.size(), run.size() - 1);
    for (std::size_t i = 0; i < run.size(); ++i) {
      const int* value = table.find(run[i]);
      if (i == erased) {
        EXPECT_EQ(value, nullptr);
      } else {
        ASSERT_NE(value, nullptr) << "key " << i << " after erasing " << erased;
        EXPECT_EQ(*value, static_cast<int>(i));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Slots,
                         FlatTableCollisions,
                         testing::Values(std::size_t{5}, std::size_t{62}),
                         [](const auto& info) {
                           return info.param == 5 ? "InsideTheTable" : "WrappingAround";
                         });

TEST(FlatTable, GrowsKeepingEveryValue) {
  FlatTable<std::uint64_t> table(4);
  for (std::uint64_t k = 1; k <= 1000; ++k) table.put(k * 7919, k);
  EXPECT_EQ(table.size(), 1000u);
  EXPECT_GE(table.capacity() * 4, table.size() * 5);  // at most four fifths used
  for (std::uint64_t k = 1; k <= 1000; ++k) {
    const std::uint64_t* value = table.find(k * 7919);
    ASSERT_NE(value, nullptr) << k;
    EXPECT_EQ(*value, k);
  }
  EXPECT_EQ(table.find(7918), nullptr);
}

// Random puts, replacements and erasures over a small key range (so that runs form and
// break), checked against std::map after every step.
TEST(FlatTable, AgreesWithAMap) {
  std::mt19937 random(3);
  FlatTable<int> table(8);
  std::map<std::uint64_t, int> truth;
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t key = 1 + random() % 300;
    if (random() % 3 == 0) {
      EXPECT_EQ(table.erase(key), truth.erase(key) == 1) << "step " << step;
    } else {
      table.put(key, step);
      truth[key] = step;
    }
    ASSERT_EQ(table.size(), truth.size());
  }
  for (std::uint64_t key = 1; key <= 300; ++key) {
    const int* value = table.find(key);
    const auto it = truth.find(key);
    ASSERT_EQ(value != nullptr, it != truth.end()) << key;
    if (value != nullptr) {
      EXPECT_EQ(*value, it->second) << key;
    }
  }
}

}  // namespace
}  // namespace lintra
