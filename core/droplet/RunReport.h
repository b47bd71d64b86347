// What one droplet run left undone, told to the user once it has ended: every
// image that was skipped or failed and every file handed over that gave no
// image. Each goes to stderr, all of them into a list written under
// $XDG_STATE_HOME/brevato/droplet-reports/, and a desktop notice names how
// many there were and where the list is.
//
// The list goes to the state folder and not beside the outputs: those may be
// spread over every folder an original came from, the very folder that could
// not be written may be the one that would hold the list, and a file among
// the exported images would be taken for one of them (and move the numbers of
// a later run into that folder).
//
// Thread contract: addOutcome may be called from the export worker while the
// UI thread calls anything else; the rest is for the UI thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/images/ImageData.h"
#include "core/owner/HKNotifier.h"
#include "core/util/Result.h"

namespace bv {

namespace droplettext {
inline constexpr const char* kProblemsTitle = "Export done, with problems";
inline constexpr const char* kProblemsNotificationName = "Export Problems";
}  // namespace droplettext

class RunReport {
public:
    struct Entry {
        // "skipped", "failed", "original kept" (written, its original still
        // there), "over the size limit" (written, larger than the limit)
        std::string status;
        std::string path;  // the file as it was handed over or found
        std::string message;
    };

    // $XDG_STATE_HOME/brevato/droplet-reports (default ~/.local/state/...);
    // empty when the user has no home folder.
    static std::string reportFolder();
    // A path or message as one line of text: control characters, backslashes
    // and bytes that are not UTF-8 become backslash escapes.
    static std::string oneLine(const std::string& text);

    // A path handed over that the import left out (missing, not an image
    // type, hidden).
    void addNotImported(const std::string& path, const std::string& why);
    // The outcome of the image at that list position and source path.
    void addOutcome(std::int32_t index, const std::string& source, const ImageData& data);
    // Every image of the list that got no outcome failed for this reason (a
    // run that could not be carried out).
    void addUnhandled(const std::vector<std::string>& sources, const std::string& why);

    std::vector<Entry> problems() const;
    // The images written whose originals could not be removed (among problems).
    std::int32_t originalsKept() const;
    // Written, but larger than the size limit.
    std::int32_t overLimit() const;
    std::int32_t written() const;
    // Everything handed to the export plus what the import left out.
    std::int32_t total() const;

    // Writes the list as DROPLET-YYYYMMDD-HHMMSS.log (a number added when
    // taken) into the folder; its path, or why it could not be written.
    Result<std::string> writeList(const std::string& folder, const std::string& dropletName,
                                  std::time_t when) const;
    // The notice: how many of how many, and where the list is (none: the list
    // could not be written and only stderr has it).
    Notification notice(const std::string& listPath) const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> problems_;
    std::int32_t written_ = 0;
    std::int32_t handled_ = 0;
    std::set<std::int32_t> seen_;
};

}  // namespace bv
