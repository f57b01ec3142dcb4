#pragma once

// A hash table from non-zero 64-bit keys to small values, in one array of (key, value) slots
// with linear probing: a look-up is a hash, one cache line and a compare or two, where a node
// map follows pointers. For tables that searches query millions of times.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lintra {

// The splitmix64 finaliser: every bit of the key moves every bit of the hash.
inline std::uint64_t mixBits(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

// Key 0 is reserved (it marks an empty slot). The table doubles when four fifths are used;
// pointers to values stay valid until the next insertion or erasure.
template <typename Value>
class FlatTable {
 public:
  // `capacity`: the slots to start with (rounded up to a power of two).
  explicit FlatTable(std::size_t capacity = 16) {
    rehash(std::bit_ceil(std::max<std::size_t>(capacity, 2)));
  }

  Value* find(std::uint64_t key) {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == 0) return nullptr;
    }
  }
  const Value* find(std::uint64_t key) const { return const_cast<FlatTable*>(this)->find(key); }

  // Asks for the slot of `key` ahead of its look-up (tables of millions of slots miss the
  // caches at nearly every look-up).
  void prefetch(std::uint64_t key) const { __builtin_prefetch(&slots_[home(key)]); }

  // The value of `key`, replaced by `value`.
  Value& put(std::uint64_t key, const Value& value) {
    if ((used_ + 1) * 5 > slots_.size() * 4) rehash(slots_.size() * 2);
    std::size_t i = home(key);
    while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask_;
    if (slots_[i].key == 0) ++used_;
    slots_[i] = {key, value};
    return slots_[i].value;
  }

  // Whether `key` was there.
  bool erase(std::uint64_t key) {
    std::size_t i = home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == 0) return false;
      i = (i + 1) & mask_;
    }
    // Backward shift: later slots of the same run move up, so no look-up stops early.
    for (std::size_t j = (i + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
      const std::size_t h = home(slots_[j].key);
      const bool stays = i <= j ? (h > i && h <= j) : (h > i || h <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i].key = 0;
    --used_;
    return true;
  }

  std::size_t size() const { return used_; }
  std::size_t capacity() const { return slots_.size(); }
  std::size_t bytes() const { return slots_.size() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint64_t key = 0;
    Value value{};
  };

  std::size_t home(std::uint64_t key) const { return mixBits(key) & mask_; }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    used_ = 0;
    for (const Slot& s : old) {
      if (s.key == 0) continue;
      std::size_t i = home(s.key);
      while (slots_[i].key != 0) i = (i + 1) & mask_;
      slots_[i] = s;
      ++used_;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

}  // namespace lintra
