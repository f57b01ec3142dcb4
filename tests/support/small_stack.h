#pragma once

#include <cstddef>
#include <functional>

namespace lintra::test {

// Runs `body` on a thread with a stack of `bytes` and waits for it, so that recursion an input
// can deepen shows as a crash with inputs of test size rather than only with huge ones.
void onSmallStack(const std::function<void()>& body, std::size_t bytes = 512 * 1024);

}  // namespace lintra::test
