#include "cli/TextOwner.h"

#include <csignal>
#include <utility>

#include "core/export/HKExport.h"

namespace bv::cli {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
// How the zero-size alert's informative text begins.
constexpr const char* kZeroSizeInformative = "Oops, it seems that a size will be equal to 0.";
}  // namespace

AlertResult TextDialogs::runAlert(const Alert& alert) {
    AlertResult answer;
    if (alert.messageText == exporttext::kRemoveOriginalsMessage) {
        answer.returnCode = answers_.yes ? 1 : 0;
        if (!answers_.yes)
            progress_.message("brevato-cli: the originals would be removed; confirm with --yes");
        return answer;
    }
    std::string text = "brevato-cli: " + alert.messageText;
    if (!alert.informativeText.empty()) text += " (" + alert.informativeText + ")";
    // The zero-size alert stops the run, unless --keep-going makes it skip
    // the image (the owner then ignores the cancellation that comes with it).
    if (alert.informativeText.rfind(kZeroSizeInformative, 0) == 0)
        text += answers_.keepGoing ? ": skipping this image" : ": stopping (--keep-going goes on)";
    // The conversion-failure alert offers "Ignore": go on with the next image,
    // or stop the run as its default button does.
    if (alert.alternateButton == "Ignore") {
        answer.returnCode = answers_.keepGoing ? 0 : 1;
        text += answers_.keepGoing ? ": going on with the next image" : ": stopping (--keep-going goes on)";
    }
    progress_.message(text);
    return answer;
}

std::optional<std::vector<std::string>> TextDialogs::runOpenPanel(const PanelRequest&) {
    if (!answers_.output) return std::nullopt;
    return std::vector<std::string>{*answers_.output};
}

std::optional<std::string> TextDialogs::runSavePanel(const PanelRequest&) { return answers_.output; }

void TextMainLoop::post(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    changed_.notify_all();
}

void TextMainLoop::wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

void TextMainLoop::runUntil(const std::function<bool()>& done) {
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            // The cap keeps done() polled even if a wake-up comes between the
            // check above and the wait.
            auto until = now + std::chrono::milliseconds(50);
            if (!tasks_.empty()) {
                if (tasks_.begin()->first <= now) {
                    task = std::move(tasks_.begin()->second);
                    tasks_.erase(tasks_.begin());
                } else {
                    until = std::min(until, tasks_.begin()->first);
                }
            }
            if (!task) changed_.wait_until(lock, until);
        }
        if (task) task();
    }
}

TextOwner::TextOwner(SettingsContext ctx, DialogAnswers answers, Progress& progress)
    : ctx_(std::move(ctx)),
      groups_(SettingsGroups::create(ctx_)),
      progress_(progress),
      keepGoing_(answers.keepGoing),
      dialogs_(std::move(answers), progress) {}

void TextOwner::interrupt() { gInterrupted = 1; }
bool TextOwner::interrupted() { return gInterrupted != 0; }

void TextOwner::setStatusIsBusy(bool busy) {
    busy_ = busy;
    // Entering the busy state clears a cancellation left from before.
    if (busy) canceled_ = false;
}

void TextOwner::setStatusIsCanceled(bool canceled) {
    // Only the zero-size check cancels through the status; with --keep-going
    // the image is skipped and the run goes on, as in the droplet.
    if (canceled && keepGoing_) return;
    canceled_ = canceled;
}

bool TextOwner::cancel() {
    canceled_ = true;
    return true;
}

}  // namespace bv::cli
