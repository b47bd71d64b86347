/*
 * Turns a fatal signal into a log file and then lets the process die of that same signal. install
 * copies the names and the UTC offset into fixed globals, prepares an alternate stack and then
 * registers onSignal and onTerminate. An uncaught exception goes through onTerminate, which stores
 * a reason before the abort, so both routes meet in onSignal. There the first thread to claim
 * gHandlingThread runs writeLog, and raiseDefault ends the process. Text is built in fixed buffers
 * because the heap may be locked or damaged at that moment.
 */
#include "core/report/CrashHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#define BV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested because a compiler without __has_feature could not parse its use in the same condition.
#define BV_SANITIZED_BUILD 1
#endif
#endif

namespace bv {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
// Room for the unwinder and backtrace_symbols_fd's dladdr on an overflowed stack.
constexpr std::size_t kAltStackSize = 256 * 1024;
constexpr int kMaxFrames = 128;

// Everything the handler reads, filled in at install.
char gFolder[4096];
char gProgram[256];
char gVersion[64];
long gUtcOffset = 0;  // seconds east of UTC at install
void* gAltStack = nullptr;
std::atomic<bool> gInstalled{false};
// 0 while no thread has entered the handler, then the kernel thread id of the first one. It is not
// reset, as the process is ending.
std::atomic<long> gHandlingThread{0};
std::terminate_handler gPreviousTerminate = nullptr;
// Why std::terminate ran; the SIGABRT that follows writes it into the log.
char gReason[1024];
// Set after gReason is filled, so a handler that reads true sees the whole text.
std::atomic<bool> gHasReason{false};

// --- async-signal-safe text in fixed buffers -----------------------------------

struct Buf {
    char* p;
    std::size_t cap;
    // Length without the terminator. It stays below cap, so p[len] can be written and text that
    // does not fit is cut; cap must be at least 1.
    std::size_t len = 0;
    void add(const char* s) {
        while (*s && len + 1 < cap) p[len++] = *s++;
        p[len] = '\0';
    }
    void addChar(char c) {
        if (len + 1 < cap) p[len++] = c;
        p[len] = '\0';
    }
    // Digits are produced lowest first, so they are collected and added in reverse, after zeros up
    // to width: 7 with width 2 gives "07". The do loop makes 0 print as a digit.
    void addUnsigned(unsigned long v, int width = 0, int base = 10) {
        char digits[32];
        int n = 0;
        do {
            const unsigned d = static_cast<unsigned>(v % static_cast<unsigned long>(base));
            digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
            v /= static_cast<unsigned long>(base);
        } while (v != 0 && n < 32);
        for (int i = n; i < width; ++i) addChar('0');
        while (n > 0) addChar(digits[--n]);
    }
};

// write may take part of the data or be interrupted, so it is repeated for the rest. Other errors
// end the attempt silently and the crash takes its course.
void writeAll(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}
void writeText(int fd, const char* s) { writeAll(fd, s, std::strlen(s)); }

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        default:
            return "signal";
    }
}

// Civil date from days since 1970-01-01 (H. Hinnant's algorithm): no tz
// database, no locks.
void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
    // Days now count from 0000-03-01, which puts a leap day at the end of its year.
    z += 719468;
    // An era is 400 years or 146097 days; the adjustment makes the division round down for
    // negative z.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March = 0, so January and February belong to the next civil year. Day
    // 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01.
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

struct Stamp {
    long year;
    unsigned month, day, hour, minute, second;
};

Stamp localStamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Uses the offset taken at install because localtime_r may take locks; a later change to or
    // from summer time is not followed.
    const long t = static_cast<long>(now.tv_sec) + gUtcOffset;
    long days = t / 86400, secs = t % 86400;
    // Division rounds towards zero: t = -1 gives days 0 and secs -1, corrected here to day -1 and
    // 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    Stamp s{};
    civilFromDays(days, s.year, s.month, s.day);
    s.hour = static_cast<unsigned>(secs / 3600);
    s.minute = static_cast<unsigned>(secs / 60 % 60);
    s.second = static_cast<unsigned>(secs % 60);
    return s;
}

// "YYYY-MM-DD", `between`, then the time, its fields joined by `timeSeparator`
// (none when null): "2026-12-18-231907" for file names, "2026-12-18 23:19:07"
// inside the log.
void addStamp(Buf& b, const Stamp& s, char between, const char* timeSeparator) {
    b.addUnsigned(static_cast<unsigned long>(s.year), 4);
    b.addChar('-');
    b.addUnsigned(s.month, 2);
    b.addChar('-');
    b.addUnsigned(s.day, 2);
    b.addChar(between);
    b.addUnsigned(s.hour, 2);
    if (timeSeparator) b.add(timeSeparator);
    b.addUnsigned(s.minute, 2);
    if (timeSeparator) b.add(timeSeparator);
    b.addUnsigned(s.second, 2);
}

// <folder>/<program>_<date>-<time>_<pid>[-n].crash, opened O_EXCL.
int openLog(const Stamp& s) {
    char path[4096 + 512];
    for (unsigned attempt = 1; attempt <= 20; ++attempt) {
        Buf b{path, sizeof path};
        b.add(gFolder);
        b.addChar('/');
        b.add(gProgram);
        b.addChar('_');
        addStamp(b, s, '-', nullptr);
        b.addChar('_');
        b.addUnsigned(static_cast<unsigned long>(getpid()));
        if (attempt > 1) {
            b.addChar('-');
            b.addUnsigned(attempt);
        }
        b.add(".crash");
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // A name already taken leads to another try, the second ending in "-2"; any other error
        // would just repeat, so it is returned at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void writeLog(int sig, const siginfo_t* info) {
    const Stamp s = localStamp();
    const int fd = openLog(s);
    if (fd < 0) return;

    char line[2048];
    Buf b{line, sizeof line};
    b.add("Program: ");
    b.add(gProgram);
    b.add("\nVersion: ");
    b.add(gVersion);
    b.add("\nDate/Time: ");
    addStamp(b, s, ' ', ":");
    b.add("\nPID: ");
    b.addUnsigned(static_cast<unsigned long>(getpid()));
    b.add("\nSignal: ");
    b.addUnsigned(static_cast<unsigned long>(sig));
    b.add(" (");
    b.add(signalName(sig));
    b.add(")\n");
    if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)) {
        b.add("Fault address: 0x");
        b.addUnsigned(reinterpret_cast<unsigned long>(info->si_addr), 0, 16);
        b.addChar('\n');
    }
    // The header goes out before the backtrace, so it survives if unwinding a damaged stack faults
    // again.
    writeAll(fd, line, b.len);
    if (sig == SIGABRT && gHasReason.load()) {
        writeText(fd, "Reason: ");
        writeText(fd, gReason);
        writeText(fd, "\n");
    }

    writeText(fd, "\nBacktrace:\n");
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    // Writes straight to fd, unlike backtrace_symbols, which allocates its result.
    backtrace_symbols_fd(frames, n, fd);

    writeText(fd, "\nMemory map:\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char chunk[4096];
        for (;;) {
            const ssize_t r = ::read(maps, chunk, sizeof chunk);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            writeAll(fd, chunk, static_cast<std::size_t>(r));
        }
        ::close(maps);
    }
    ::close(fd);
}

// The default action, taken when the handler returns: the signal is blocked
// while it runs, so the raised one waits until then.
void raiseDefault(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void onSignal(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const long self = static_cast<long>(syscall(SYS_gettid));
    long expected = 0;
    // On failure expected receives the owner's id. That separates a crash on another thread, which
    // waits, from a fault inside this handler, which goes straight to the default action because a
    // second log could fault again.
    if (!gHandlingThread.compare_exchange_strong(expected, self)) {
        if (expected != self) {
            // Another thread is writing the log and will end the process.
            for (int i = 0; i < 100; ++i) {
                // 100 rounds of 0.1 s make 10 s at most; then this thread raises its own signal,
                // so a stuck log cannot keep the process alive.
                const timespec tenth{0, 100 * 1000 * 1000};
                nanosleep(&tenth, nullptr);
            }
        }
        raiseDefault(sig);
        errno = savedErrno;
        return;
    }
    writeLog(sig, info);
    raiseDefault(sig);
    errno = savedErrno;
}

void copyInto(char* dst, std::size_t cap, const char* src) {
    std::size_t i = 0;
    for (; src && src[i] && i + 1 < cap; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

void onTerminate() {
    // Not a signal context: the exception may be looked at and named here.
    char reason[sizeof gReason];
    Buf b{reason, sizeof reason};
    if (std::exception_ptr current = std::current_exception()) {
        b.add("uncaught exception");
        if (const std::type_info* type = abi::__cxa_current_exception_type()) {
            int status = 0;
            // The result is malloc'd and freed below; on failure it is null, which free accepts,
            // and the mangled name is used.
            char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            b.add(" of type ");
            b.add(status == 0 && demangled ? demangled : type->name());
            std::free(demangled);
        }
        // An exception_ptr cannot be read directly, so what() is reached by rethrowing. Types
        // outside std::exception leave just their type name.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            b.add(": ");
            b.add(e.what());
        } catch (...) {
        }
    } else {
        b.add("std::terminate called without an exception");
    }
    copyInto(gReason, sizeof gReason, reason);
    gHasReason.store(true);
    // The standard handler prints the exception and aborts.
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
}

}  // namespace

bool CrashHandler::sanitizerBuild() {
#ifdef BV_SANITIZED_BUILD
    return true;
#else
    return false;
#endif
}

bool CrashHandler::install(const std::string& program, const std::string& version,
                           const std::string& folder) {
    // These refusals come before gInstalled is claimed, so a later call with a usable folder can
    // still succeed.
    if (sanitizerBuild() || folder.empty() || folder.size() >= sizeof gFolder) return false;
    if (gInstalled.exchange(true)) return false;

    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            gInstalled = false;
            return false;
        }
        ::chmod(folder.c_str(), 0700);
    }
    copyInto(gFolder, sizeof gFolder, folder.c_str());
    // A name is one file-name component.
    std::string name = program.empty() ? std::string("program") : program;
    for (char& c : name)
        if (c == '/') c = '_';
    copyInto(gProgram, sizeof gProgram, name.c_str());
    copyInto(gVersion, sizeof gVersion, version.c_str());

    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) gUtcOffset = local.tm_gmtoff;

    // backtrace() loads libgcc's unwinder on first use, which allocates: do
    // it now, not in the handler.
    void* warm[4];
    const int n = backtrace(warm, 4);
    (void)n;

    // Kept for the life of the process, since a signal may need it at any time. If it cannot be
    // had, the handlers are still installed and run on the normal stack.
    gAltStack = std::malloc(kAltStackSize);
    if (gAltStack) {
        stack_t ss{};
        ss.ss_sp = gAltStack;
        ss.ss_size = kAltStackSize;
        sigaltstack(&ss, nullptr);
    }
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // Registered after the globals are filled, as a signal may arrive right away.
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    gPreviousTerminate = std::set_terminate(onTerminate);
    return true;
}

}  // namespace bv
