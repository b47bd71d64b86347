// Gathers the log lines written while it lives, from any thread, and puts
// back the sink it replaced.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/util/Log.h"

namespace bv::test {

class LogCapture {
public:
    LogCapture() {
        old_ = setLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines.push_back(line);
        });
    }
    ~LogCapture() { setLogSink(old_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines so far, one per line of text.
    std::string all() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    // Read directly once the threads that log have finished.
    std::vector<std::string> lines;

private:
    std::mutex mutex_;
    LogSink old_;
};

}  // namespace bv::test
