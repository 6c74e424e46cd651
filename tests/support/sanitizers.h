// Whether this build runs under the address or the thread sanitizer: both
// reserve far more address space than a test's resource limits leave, and
// the address sanitizer puts its own allocator in front of any other.
#pragma once

#if defined(__has_feature)
#define HUEFRAME_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define HUEFRAME_TEST_HAS_FEATURE(feature) 0
#endif

namespace fixtures {

#if defined(__SANITIZE_ADDRESS__) || HUEFRAME_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || HUEFRAME_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace fixtures

#undef HUEFRAME_TEST_HAS_FEATURE
