/*
 * Counts finished steps and shows them as a redrawn bar or as plain lines, with other messages
 * fitted in between. A run goes from begin through step to end; each takes the mutex and leaves
 * the bar to drawLocked, which gets its text from barLine. The flag barShown_ tells whether a bar
 * stands on the current line, so that clearLocked and end know if there is one to wipe or finish.
 */
#include "cli/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bv::cli {

Result<ProgressMode> parseProgressMode(const std::string& text, bool stderrIsTerminal) {
    if (text == "auto") return stderrIsTerminal ? ProgressMode::Bar : ProgressMode::None;
    if (text == "bar") return ProgressMode::Bar;
    if (text == "plain") return ProgressMode::Plain;
    if (text == "none") return ProgressMode::None;
    return Error{"--progress must be auto, bar, plain or none (got \"" + text + "\")"};
}

Progress::Progress(ProgressMode mode, std::ostream& out) : mode_(mode), out_(out) {}

namespace {

// Rounds to whole seconds before splitting them, so 59.6 gives 1:00 and not 0:60. From 3600 up the
// hours appear: 3725 gives 1:02:05.
std::string clock(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

std::string Progress::barLine(std::int32_t done, std::int32_t total, double seconds, int width) {
    const double fraction = total > 0 ? std::min(1.0, static_cast<double>(done) / total) : 1.0;
    const int filled = static_cast<int>(fraction * width);
    std::string bar = "[";
    for (int i = 0; i < width; ++i) bar += i < filled ? '=' : (i == filled ? '>' : ' ');
    if (filled >= width) bar.back() = '=';
    bar += "]";
    char counts[64];
    std::snprintf(counts, sizeof counts, "  %d/%d", done, total);
    std::string line = bar + counts;
    if (done > 0 && seconds > 0.0) {
        // The rate is an average over the whole time. With 10 of 40 done after 5 seconds it is
        // 2.0, so the other 30 take 15 seconds: "0:15 left".
        const double rate = done / seconds;
        char r[48];
        std::snprintf(r, sizeof r, "  %.1f img/s", rate);
        line += r;
        if (done < total)
            line += "  " + clock((total - done) / rate) + " left";
        else
            line += "  " + clock(seconds);
    }
    return line;
}

void Progress::begin(std::int32_t total) {
    std::lock_guard lock(mutex_);
    total_ = total;
    done_ = 0;
    started_ = std::chrono::steady_clock::now();
    drawLocked(true);
}

void Progress::step(const std::string& plainLine) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (mode_ == ProgressMode::Plain && !plainLine.empty()) {
        out_ << plainLine << '\n' << std::flush;
    }
    // The last step forces a draw, or the time limit in drawLocked could leave the bar short of
    // the total.
    drawLocked(done_ == total_);
}

void Progress::message(const std::string& line) {
    std::lock_guard lock(mutex_);
    // The bar is wiped first so that the message starts on an empty line; the forced draw then
    // puts it back below.
    clearLocked();
    out_ << line << '\n' << std::flush;
    drawLocked(true);
}

void Progress::end() {
    std::lock_guard lock(mutex_);
    if (mode_ != ProgressMode::Bar || !barShown_) return;
    drawLocked(true);
    out_ << '\n' << std::flush;
    barShown_ = false;
    mode_ = ProgressMode::None;
}

void Progress::clearLocked() {
    if (!barShown_) return;
    out_ << "\r\033[K";
    barShown_ = false;
}

void Progress::drawLocked(bool force) {
    if (mode_ != ProgressMode::Bar || total_ <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    // A terminal redrawn more than ten times a second only flickers.
    if (!force && barShown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    out_ << "\r\033[K" << barLine(done_, total_, seconds) << std::flush;
    barShown_ = true;
}

}  // namespace bv::cli
