// The system log: free-text lines on stderr, no levels. Tests can capture them.
#pragma once

#include <functional>
#include <string>

namespace bv {

void logLine(const std::string& line);
// Replaces where log lines go (nullptr restores stderr); returns the old sink.
using LogSink = std::function<void(const std::string&)>;
LogSink setLogSink(LogSink sink);

}  // namespace bv
