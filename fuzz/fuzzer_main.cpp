// libFuzzer entry for one harness, chosen at build time by LINTRA_FUZZ_TARGET.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string_view>

#include "fuzz/harness.h"

namespace {

// Readers report problems on standard output; at tens of thousands of inputs a second that is
// noise and time, so it goes nowhere (sanitizer reports use standard error).
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

const lintra::fuzz::Target* target = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static NullBuffer null_buffer;
  std::cout.rdbuf(&null_buffer);
  target = lintra::fuzz::findTarget(LINTRA_FUZZ_TARGET);
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz harness named %s\n", LINTRA_FUZZ_TARGET);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  target->run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
