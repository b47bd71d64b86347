#include "core/render/VipsRuntime.h"

#include <malloc.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/util/Log.h"

namespace bv {

void tuneAllocatorForBatches() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* arenas = std::getenv("MALLOC_ARENA_MAX");
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        if ((arenas != nullptr && *arenas != '\0') ||
            (tunables != nullptr && std::strstr(tunables, "malloc.arena_max") != nullptr))
            return;
        mallopt(M_ARENA_MAX, 2);
    });
}

void returnFreedMemory() { malloc_trim(0); }

void startVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        tuneAllocatorForBatches();
        if (VIPS_INIT("brevato") != 0) {
            logLine("libvips could not start: " + takeVipsError());
            std::abort();
        }
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
}

std::string takeVipsError(const std::string& fallback) {
    std::string message = vips_error_buffer();
    vips_error_clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message.empty() ? fallback : message;
}

void releaseVipsThreadState() { vips_thread_shutdown(); }

int vipsConcurrencyFor(int imagesInFlight, int cores) {
    return std::max(1, std::max(1, cores) / std::max(1, imagesInFlight));
}

void setVipsConcurrencyForJobs(int imagesInFlight) {
    startVips();
    const char* given = std::getenv("VIPS_CONCURRENCY");
    if (given != nullptr && *given != '\0') return;
    // The cores this process may run on, as libvips itself counts them.
    vips_concurrency_set(vipsConcurrencyFor(imagesInFlight, int(g_get_num_processors())));
}

VipsThreadScope::VipsThreadScope() { startVips(); }

VipsThreadScope::~VipsThreadScope() {
    vips_error_clear();
    vips_thread_shutdown();
}

namespace {

std::atomic<bool> gLibraryWarningsShown{true};

void filterLibraryWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (gLibraryWarningsShown.load(std::memory_order_relaxed))
        g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void setLibraryWarningsShown(bool shown) {
    gLibraryWarningsShown = shown;
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler("VIPS",
                          GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                          filterLibraryWarning, nullptr);
    });
}

}  // namespace bv
