/*
 * Collects what went wrong in one run and turns it into a text list on disk and a notification.
 * addOutcome and addUnhandled share the set of seen indices, so an image counts once however often
 * it is told. Written images with a remark also enter the problem entries, which is why the
 * summaries subtract them to get the number not exported. The mutex guards the shared state, and
 * the methods that build text work on a copy of the entries. writeList comes before notice, which
 * takes the path of the list.
 */
#include "core/droplet/RunReport.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/archive/Utf8.h"
#include "core/prefs/UserFolders.h"

namespace fs = std::filesystem;

namespace bv {

std::string RunReport::reportFolder() {
    // Never a shared folder such as /tmp: the list names the user's files.
    const std::string state = UserFolders::stateHome();
    // An empty state folder stays empty instead of becoming a path at the root; writeList answers
    // it with an error.
    return state.empty() ? state : state + "/brevato/droplet-reports";
}

std::string RunReport::oneLine(const std::string& text) {
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A length of 0 means that no valid sequence starts here. Only this one byte is escaped
        // before the scan goes on, so a stray 0xFF becomes the four characters \xFF and the text
        // after it survives.
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            ++i;
        } else if (n > 1) {
            out.append(text, i, n);
            i += n;
        } else {
            // Doubling the backslash keeps the escapes unambiguous: a real newline becomes \n,
            // while a backslash followed by the letter n becomes \\n.
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c == 0x7F) {
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        }
    }
    return out;
}

namespace {

// The list is read later and elsewhere: paths as the droplet's folder saw them.
std::string absolutePath(const std::string& path) {
    // With the error code overload a failure does not throw; the path is then listed as it was
    // given.
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.string();
}

}  // namespace

void RunReport::addNotImported(const std::string& path, const std::string& why) {
    std::lock_guard lock(mutex_);
    problems_.push_back({"not an image", absolutePath(path), why});
}

namespace {
// These texts are both printed in the list and compared to count entries. "failed" and "not an
// image" play the same double part as literals, so a change of wording has to reach each place
// that compares them.
constexpr const char* kOriginalKept = "original kept";
constexpr const char* kOverLimit = "over the size limit";
}  // namespace

void RunReport::addOutcome(std::int32_t index, const std::string& source, const ImageData& data) {
    std::lock_guard lock(mutex_);
    // The insert fails for an index already told, so the first outcome of an image stands and the
    // counters do not move again.
    if (!seen_.insert(index).second) return;
    ++handled_;
    if (data.outcome == ExportOutcome::Written) {
        ++written_;
        // Written, but the original the settings remove is still there.
        if (data.originalKept) problems_.push_back({kOriginalKept, absolutePath(source), data.message});
        // One image can get both remarks and so add two entries while handled_ rises by one. The
        // sums still hold: 2 entries less 1 kept less 1 over the limit gives 0 of 1 files not
        // exported.
        if (data.overLimit)
            problems_.push_back({kOverLimit, absolutePath(source),
                                 data.newPath.value_or(source) + " is " + std::to_string(data.fileSize) +
                                     " bytes, over the limit of " + std::to_string(data.maxFileSize)});
        return;
    }
    problems_.push_back(
        {data.outcome == ExportOutcome::Failed ? "failed" : "skipped", absolutePath(source), data.message});
}

std::int32_t RunReport::originalsKept() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(std::count_if(problems_.begin(), problems_.end(),
                                                   [](const Entry& e) { return e.status == kOriginalKept; }));
}

std::int32_t RunReport::overLimit() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(std::count_if(problems_.begin(), problems_.end(),
                                                   [](const Entry& e) { return e.status == kOverLimit; }));
}

void RunReport::addUnhandled(const std::vector<std::string>& sources, const std::string& why) {
    std::lock_guard lock(mutex_);
    // The position in sources must be the index addOutcome gets, since both use the same set. With
    // three sources and index 0 already told, only 1 and 2 are added as failed. A second call adds
    // nothing, so the specific reason MainEngine gives for bad settings is not followed by the
    // general one from runEnded.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!seen_.insert(static_cast<std::int32_t>(i)).second) continue;
        ++handled_;
        problems_.push_back({"failed", absolutePath(sources[i]), why});
    }
}

std::vector<RunReport::Entry> RunReport::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

std::int32_t RunReport::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::int32_t RunReport::total() const {
    std::lock_guard lock(mutex_);
    // Files that were not imported have no image index and never enter handled_, so they are
    // counted from their entries: 3 handled and 2 not imported make 5.
    std::int32_t notImported = 0;
    for (const auto& p : problems_) notImported += p.status == "not an image" ? 1 : 0;
    return handled_ + notImported;
}

Result<std::string> RunReport::writeList(const std::string& folder, const std::string& dropletName,
                                         std::time_t when) const {
    if (folder.empty()) return Error{"there is no home folder to keep it in"};
    std::error_code ec;
    fs::create_directories(folder, ec);
    // State folders are the user's alone; the list names the user's files.
    ::chmod(folder.c_str(), 0700);
    // The result of creating the folder is not looked at by itself; this test decides, and a
    // folder that was there already passes.
    if (!fs::is_directory(folder, ec))
        return Error{"cannot create the folder " + folder + (ec ? ": " + ec.message() : std::string())};

    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    // The stamp goes into the file name and is exact only to the second, so two lists may ask for
    // the same name; the numbered attempts below settle that.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    char shown[32];
    std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &local);

    std::string text = "Brevato droplet \"" + oneLine(dropletName) + "\", run of " + shown + "\n";
    // problems() and total() each take the lock themselves, so none is held here. Their figures
    // agree as long as no outcome is added in between, as at the end of a run.
    const auto entries = problems();
    std::int32_t skipped = 0, failed = 0, written = 0;
    for (const auto& e : entries) {
        // Written files with a remark (an original kept, over the limit) are
        // listed, but they were exported.
        if (e.status == kOriginalKept || e.status == kOverLimit)
            ++written;
        else
            (e.status == "failed" ? failed : skipped) += 1;
    }
    // The subtraction leaves skipped plus failed, and files that were not imported count as
    // skipped. With 1 failed, 1 skipped, 1 not imported and 1 original kept, this is 4 - 1 = 3,
    // shown as 2 skipped and 1 failed.
    text += std::to_string(entries.size() - std::size_t(written)) + " of " + std::to_string(total()) +
            " files not exported (" + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
            " failed)\n\n";
    for (const auto& e : entries) {
        text += e.status + ": " + oneLine(e.path);
        if (!e.message.empty()) text += ": " + oneLine(e.message);
        text += "\n";
    }

    // The droplet's name is a file name already; a slash could only come from
    // a renamed bundle, and must not lead out of the folder.
    std::string base = dropletName.empty() ? std::string("droplet") : dropletName;
    for (char& c : base)
        if (c == '/') c = '_';
    base += "-";
    base += stamp;
    for (int n = 1; n < 1000; ++n) {
        const std::string path = folder + "/" + base + (n == 1 ? "" : "-" + std::to_string(n)) + ".log";
        // O_EXCL makes the check and the creation one step, so an existing list is never
        // overwritten. A taken name leads to the next one, first without a suffix, then "-2" up to
        // "-999"; another error ends the search. Mode 0600 keeps the file private from its
        // creation on.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Error{"cannot write " + path + ": " +
                         std::error_code(errno, std::generic_category()).message()};
        }
        std::size_t done = 0;
        // write may take only part of the text, so the loop goes on from what was accepted. An
        // interrupted call is repeated; another error or a count of 0 leaves done short, which the
        // check after the close notices.
        while (done < text.size()) {
            const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        // Some file systems report a failed write only at close, so its result counts too. On
        // failure the file is removed, so that no cut-off list passes for a full one.
        const int closed = ::close(fd);
        if (done != text.size() || closed != 0) {
            ::unlink(path.c_str());
            return Error{"cannot write " + path};
        }
        return path;
    }
    return Error{"cannot find a free name for the list in " + folder};
}

Notification RunReport::notice(const std::string& listPath) const {
    const auto entries = problems();
    std::int32_t failed = 0;
    for (const auto& e : entries) failed += e.status == "failed" ? 1 : 0;
    const std::int32_t kept = originalsKept();
    const std::int32_t over = overLimit();
    // With 5 entries, of which 1 kept, 1 over the limit and 1 failed, 3 files were not exported
    // and 2 of them count as skipped, including those not imported.
    const std::int32_t notExported = static_cast<std::int32_t>(entries.size()) - kept - over;
    const std::int32_t skipped = notExported - failed;
    Notification note;
    note.title = droplettext::kProblemsTitle;
    if (notExported > 0)
        note.description = "Brevato could not export " + std::to_string(notExported) + " of " +
                           std::to_string(total()) + " files (" + std::to_string(skipped) + " skipped, " +
                           std::to_string(failed) + " failed). ";
    if (kept > 0) note.description += std::to_string(kept) + " of the originals could not be removed. ";
    if (over > 0) note.description += std::to_string(over) + " files are larger than the size limit. ";
    // An empty path means that no list was written; MainEngine::tellUser has logged each entry to
    // the error output by then.
    note.description += listPath.empty() ? "The droplet's error output lists them."
                                         : "The list is in " + validUtf8(listPath) + ".";
    note.notificationName = droplettext::kProblemsNotificationName;
    note.priority = 0;
    // Stays until the user has seen it: nothing else tells of the missing files.
    note.sticky = true;
    note.clickContext = "export";
    return note;
}

}  // namespace bv
