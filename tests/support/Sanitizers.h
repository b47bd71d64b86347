// Whether this build runs LeakSanitizer, and its interface when it does.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BREVATO_HAS_LSAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define BREVATO_HAS_LSAN 1
#endif
#ifdef BREVATO_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace bv::test {

// Turns leak checking off for a scope: glibc keeps a locale loaded from
// LOCPATH for the life of the process, which is no leak of ours.
struct ScopedNoLeakCheck {
#ifdef BREVATO_HAS_LSAN
    ScopedNoLeakCheck() { __lsan_disable(); }
    ~ScopedNoLeakCheck() { __lsan_enable(); }
#else
    ScopedNoLeakCheck() = default;
#endif
    ScopedNoLeakCheck(const ScopedNoLeakCheck&) = delete;
    ScopedNoLeakCheck& operator=(const ScopedNoLeakCheck&) = delete;
};

}  // namespace bv::test
