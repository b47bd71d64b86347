// The command line's progress display and its one writer of stderr: a bar with
// count, rate and time left on a terminal, one line per image in plain mode,
// or nothing. Messages are printed around the bar, so neither garbles the
// other.
//
// Thread contract: every member may be called from any thread (the export
// worker reports images, the main thread prints messages); a mutex orders the
// output.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "core/util/Result.h"

namespace bv::cli {

enum class ProgressMode { Bar, Plain, None };

// "auto" is a bar when stderr is a terminal and nothing otherwise.
Result<ProgressMode> parseProgressMode(const std::string& text, bool stderrIsTerminal);

class Progress {
public:
    Progress(ProgressMode mode, std::ostream& out);

    void begin(std::int32_t total);
    // One image handed over; plain mode prints the line given.
    void step(const std::string& plainLine);
    // A line of its own (a message, a warning).
    void message(const std::string& line);
    // Draws the bar a last time and ends its line.
    void end();

    // "[=====>    ]  12/40  3.4 img/s  0:08 left", for a width of the bar.
    static std::string barLine(std::int32_t done, std::int32_t total, double seconds, int width = 30);

private:
    void drawLocked(bool force);
    void clearLocked();

    ProgressMode mode_;
    std::ostream& out_;
    std::mutex mutex_;
    std::int32_t total_ = 0;
    std::int32_t done_ = 0;
    bool barShown_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace bv::cli
