/*
 * Hands each line to a replaceable sink, or to stderr when none is set, under one mutex that is
 * held while the sink runs, so a sink must not log.
 */
#include "core/util/Log.h"

#include <cstdio>
#include <mutex>

namespace bv {
namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
LogSink& sink() {
    static LogSink s;
    return s;
}
}  // namespace

void logLine(const std::string& line) {
    std::lock_guard lock(logMutex());
    if (sink()) {
        sink()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

LogSink setLogSink(LogSink s) {
    std::lock_guard lock(logMutex());
    LogSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}

}  // namespace bv
