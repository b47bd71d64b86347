// The programs' own crash logs. Linux writes none that a program could offer
// to send, so brevato and the droplet install this handler at start: on
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT or SIGTRAP, and on an uncaught
// C++ exception (through std::terminate, which ends in SIGABRT), it writes
// one log into the crash-report folder,
//
//     <program>_<YYYY-MM-DD>-<HHMMSS>_<pid>.crash     (local time, mode 0600)
//
// holding the program, its version, the signal, the reason of a terminate,
// the backtrace and the memory map (/proc/self/maps), and then raises the
// signal again with its default action, so the exit status and any core dump
// stay what they would have been without it.
//
// Everything done at the crash is async-signal-safe: the handler runs on an
// alternate signal stack (a stack overflow still gets its log), backtrace()
// was loaded at install, the file name is built in fixed buffers, and the
// log is written with plain write(2). A crash on another thread while a log
// is being written waits for that log; a fault inside the handler ends the
// process at once.
//
// Sanitizer builds keep their own reports: there install() does nothing.
//
// Thread contract: install() once, from the main thread, before other
// threads start; the alternate stack is that thread's.
#pragma once

#include <string>

namespace bv {

class CrashHandler {
public:
    // Installs the handlers for the process, creating folder (mode 0700)
    // when missing. False when nothing was installed: a sanitizer build, an
    // empty folder name, a folder that cannot be made, or a second call.
    static bool install(const std::string& program, const std::string& version, const std::string& folder);
    // Whether this build runs under AddressSanitizer (install() refuses).
    static bool sanitizerBuild();
};

}  // namespace bv
