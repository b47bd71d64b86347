#include "core/render/VipsRuntime.h"

#include <dlfcn.h>
#include <malloc.h>
#include <vips/vips.h>
// After vips.h, which it needs.
#include <vips/vector.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/util/Log.h"

namespace bv {

namespace {

bool arenasGivenByEnvironment() {
    const char* arenas = std::getenv("MALLOC_ARENA_MAX");
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return (arenas != nullptr && *arenas != '\0') ||
           (tunables != nullptr && std::strstr(tunables, "malloc.arena_max") != nullptr);
}

bool concurrencyGivenByEnvironment() {
    const char* given = std::getenv("VIPS_CONCURRENCY");
    return given != nullptr && *given != '\0';
}

thread_local int threadConcurrency = 0;

}  // namespace

void tuneAllocatorForBatches() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!arenasGivenByEnvironment()) mallopt(M_ARENA_MAX, 4);
    });
}

void widenAllocatorForSmallImages(int threads) {
    static std::once_flag once;
    std::call_once(once, [threads] {
        if (!arenasGivenByEnvironment()) mallopt(M_ARENA_MAX, std::max(4, threads));
    });
}

void keepLargeBuffersOutOfTheHeap() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* given = std::getenv("MALLOC_MMAP_THRESHOLD_");
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        if ((given != nullptr && *given != '\0') ||
            (tunables != nullptr && std::strstr(tunables, "malloc.mmap_threshold") != nullptr))
            return;
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    });
}

// Under AddressSanitizer the sanitizer's allocator serves every malloc, and
// glibc's own arenas, never set up, hold nothing: trimming them from several
// threads at once crashes inside glibc.
#if defined(__SANITIZE_ADDRESS__)
#define BV_GLIBC_ALLOCATES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BV_GLIBC_ALLOCATES 0
#endif
#endif
#ifndef BV_GLIBC_ALLOCATES
#define BV_GLIBC_ALLOCATES 1
#endif

void returnFreedMemory() {
    if (BV_GLIBC_ALLOCATES) malloc_trim(0);
}

void startVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        tuneAllocatorForBatches();
        if (VIPS_INIT("brevato") != 0) {
            logLine("libvips could not start: " + takeVipsError());
            std::abort();
        }
        // A loader we do not accept is refused before it runs (ImageFileTypes);
        // blocking the rest keeps libvips from reaching them any other way.
        // Of the untrusted ones, only the variants ImageSource calls are let
        // through: ImageMagick gets bytes, never a file name it could follow.
        vips_block_untrusted_set(TRUE);
        // The JPEG XL savers are marked untrusted as libjxl is, but they only
        // ever get our own pixels, into our buffer or file.
        for (const char* accepted :
             {"VipsForeignLoadPpmSource", "VipsForeignLoadJp2kSource", "VipsForeignLoadJxlSource",
              "VipsForeignLoadMagickBuffer", "VipsForeignSaveJxlBuffer", "VipsForeignSaveJxlTarget"})
            vips_operation_block_set(accepted, FALSE);
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        if (!concurrencyGivenByEnvironment()) vips_concurrency_set(1);
        // libvips' vector paths stay on: the orc programs they compile and
        // free are serialised below.
    });
}

std::string takeVipsError(const std::string& fallback) {
    std::string message = vips_error_buffer();
    vips_error_clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message.empty() ? fallback : message;
}

void releaseVipsThreadState() { vips_thread_shutdown(); }

namespace {

// Who is in libvips: the count of threads inside VipsWork scopes, and
// whether vipsErrorOf runs or waits (it goes first: new scopes wait).
struct WorkGate {
    std::mutex mutex;
    std::condition_variable changed;
    int working = 0;
    int exclusiveWaiting = 0;
    bool exclusive = false;
};

WorkGate& gate() {
    static WorkGate g;
    return g;
}

constexpr std::chrono::seconds kExclusiveWait{20};

thread_local int workDepth = 0;
thread_local bool insideExclusive = false;

std::string joinedLines(std::string text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
        start = end + 1;
    }
    return out;
}

}  // namespace

VipsWork::VipsWork() {
    if (workDepth++ > 0 || insideExclusive) return;
    WorkGate& g = gate();
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return !g.exclusive && g.exclusiveWaiting == 0; });
    ++g.working;
    counted_ = true;
}

VipsWork::~VipsWork() {
    --workDepth;
    if (!counted_) return;
    WorkGate& g = gate();
    std::lock_guard lock(g.mutex);
    --g.working;
    g.changed.notify_all();
}

namespace {

// The attempt made while no other image is in libvips: what it leaves in the
// buffer is its own.
std::string wordsOfAttemptAlone(const std::function<void()>& attempt) {
    vips_error_clear();
    try {
        attempt();
    } catch (...) {
        // What it left in the buffer is the answer.
    }
    std::string words = joinedLines(vips_error_buffer());
    vips_error_clear();
    return words;
}

}  // namespace

std::string vipsErrorOf(const std::function<void()>& attempt) {
    startVips();
    // Already alone in libvips (an attempt that asks again).
    if (insideExclusive) return wordsOfAttemptAlone(attempt);
    WorkGate& g = gate();
    // The outermost scope of this thread is the one counted.
    const bool held = workDepth > 0 && !insideExclusive;
    {
        std::unique_lock lock(g.mutex);
        if (held) --g.working;
        ++g.exclusiveWaiting;
        g.changed.notify_all();
        // Bounded: should some scope wait for work that cannot start while
        // this waits, the words are given up, never the run.
        const bool alone =
            g.changed.wait_for(lock, kExclusiveWait, [&] { return !g.exclusive && g.working == 0; });
        --g.exclusiveWaiting;
        if (!alone) {
            if (held) ++g.working;
            g.changed.notify_all();
            return {};
        }
        g.exclusive = true;
    }
    insideExclusive = true;
    std::string words = wordsOfAttemptAlone(attempt);
    insideExclusive = false;
    {
        std::lock_guard lock(g.mutex);
        g.exclusive = false;
        if (held) ++g.working;
        g.changed.notify_all();
    }
    return words;
}

void setThreadImageConcurrency(int threads) { threadConcurrency = std::max(0, threads); }

int threadImageConcurrency() {
    static const bool given = concurrencyGivenByEnvironment();
    return given ? 0 : threadConcurrency;
}

VipsThreadScope::VipsThreadScope() { startVips(); }

// The error buffer is the process's, not the thread's: clearing it here
// would take what another thread's failure left.
VipsThreadScope::~VipsThreadScope() { vips_thread_shutdown(); }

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

// libvips compiles an orc program for each 8-bit vertical reduction (and
// integer convolution) it builds, under its own lock, and frees it when the
// image goes, on whichever thread drops it last, outside that lock; orc keeps
// the code memory of all programs in one list that neither its compile nor
// its free locks. Two images of a batch ending at once, or one ending while
// another is built, corrupt that list: a double free or a crash. These
// definitions take the place of orc's own (the dynamic linker finds the
// program's first) and run orc's under one lock. Recursive: orc may call its
// own entry points through the same names.
namespace {

std::recursive_mutex& orcLock() {
    static std::recursive_mutex lock;
    return lock;
}

template <class F>
F realOrc(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) {
        bv::logLine(std::string("libvips' vector library lacks ") + name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

}  // namespace

extern "C" {

struct _OrcProgram;
struct _OrcTarget;

__attribute__((visibility("default"))) int orc_program_compile(_OrcProgram* program) {
    using Fn = int (*)(_OrcProgram*);
    static const Fn real = realOrc<Fn>("orc_program_compile");
    std::lock_guard lock(orcLock());
    return real(program);
}

__attribute__((visibility("default"))) int orc_program_compile_full(_OrcProgram* program, _OrcTarget* target,
                                                                    unsigned int flags) {
    using Fn = int (*)(_OrcProgram*, _OrcTarget*, unsigned int);
    static const Fn real = realOrc<Fn>("orc_program_compile_full");
    std::lock_guard lock(orcLock());
    return real(program, target, flags);
}

__attribute__((visibility("default"))) void orc_program_free(_OrcProgram* program) {
    using Fn = void (*)(_OrcProgram*);
    static const Fn real = realOrc<Fn>("orc_program_free");
    std::lock_guard lock(orcLock());
    real(program);
}

}  // extern "C"
