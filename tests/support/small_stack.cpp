#include "support/small_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>

namespace lintra::test {

void onSmallStack(const std::function<void()>& body, std::size_t bytes) {
  struct Call {
    const std::function<void()>* body;
    std::exception_ptr error;
  } call{&body, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    auto* c = static_cast<Call*>(arg);
    try {
      (*c->body)();
    } catch (...) {
      c->error = std::current_exception();  // rethrown on the test's thread
    }
    return nullptr;
  };
  const int created = pthread_create(&thread, &attr, run, &call);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
  if (call.error) std::rethrow_exception(call.error);
}

}  // namespace lintra::test
