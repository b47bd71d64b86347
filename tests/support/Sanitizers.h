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
