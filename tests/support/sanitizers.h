#pragma once

// The sanitizers the tests are built with: GCC says so by macros, Clang by __has_feature.

#if defined(__has_feature)
#define LINTRA_HAS_FEATURE(x) __has_feature(x)
#else
#define LINTRA_HAS_FEATURE(x) 0
#endif

namespace lintra::test {

#if defined(__SANITIZE_ADDRESS__) || LINTRA_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || LINTRA_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace lintra::test
