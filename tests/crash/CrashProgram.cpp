// A program that crashes on request, with or without the crash handler:
//   crash-program FOLDER HOW [NAME | --no-handler]
// HOW: segv, bus, fpe, ill, trap, abort, exception, overflow. The logs are
// NAME's (CrashTest unless given). Core dumps are off, so both ways end the
// same.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/report/CrashHandler.h"

// Exported (ENABLE_EXPORTS), so the backtrace names them.
extern "C" {

__attribute__((noinline)) void crashBySegv() {
    volatile int* p = nullptr;
    *p = 1;
}

__attribute__((noinline)) void crashByBus() {
    // A page of a file that has no bytes there.
    char name[] = "/tmp/brevato-crash-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (page == MAP_FAILED) std::abort();
    std::printf("%d\n", page[0]);
}

__attribute__((noinline)) void crashByFpe() {
#if defined(__x86_64__) || defined(__i386__)
    volatile int zero = 0;
    volatile int one = 1;
    std::printf("%d\n", one / zero);
#else
    raise(SIGFPE);
#endif
}

__attribute__((noinline)) void crashByIll() { __builtin_trap(); }

__attribute__((noinline)) void crashByTrap() {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#else
    raise(SIGTRAP);
#endif
}

volatile bool gReallyCrash = true;

// (abort never returns: without the code after it, its return address would
// lie in the next function.)
__attribute__((noinline)) void crashByAbort() {
    if (gReallyCrash) std::abort();
    std::puts("not reached");
}

__attribute__((noinline)) void crashByException() {
    if (gReallyCrash) throw std::runtime_error("the crash program's exception");
    std::puts("not reached");
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int crashByOverflow(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return crashByOverflow(depth + 1) + frame[0];
}

}  // extern "C"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string how = argv[2];
    const bool handler = !(argc > 3 && std::strcmp(argv[3], "--no-handler") == 0);
    const char* name = argc > 3 && handler ? argv[3] : "CrashTest";
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (handler && !bv::CrashHandler::install(name, "1.0", argv[1])) return 3;

    if (how == "segv") crashBySegv();
    else if (how == "bus") crashByBus();
    else if (how == "fpe") crashByFpe();
    else if (how == "ill") crashByIll();
    else if (how == "trap") crashByTrap();
    else if (how == "abort") crashByAbort();
    else if (how == "exception") crashByException();
    else if (how == "overflow") return crashByOverflow(0);
    else return 2;
    return 0;
}
