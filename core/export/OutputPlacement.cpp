#include "core/export/OutputPlacement.h"

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <filesystem>

#include "core/export/NamePlan.h"
#include "core/export/PipelineAlerts.h"
#include "core/settings/HKLocation.h"
#include "core/util/Log.h"
#include "core/util/Paths.h"

namespace bv {

namespace {

// A name taken by someone else between choosing it and writing takes the next
// free one; this bounds the retries of a folder that keeps changing.
constexpr int kMaxPlacementAttempts = 100;

bool sameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
    struct stat sa = {};
    struct stat sb = {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

OutputPlacement::OutputPlacement(HKOwner& owner, const HKLocation& location, bool removing,
                                 std::optional<SourceStamp> read, const NamePlan* names)
    : owner_(owner), location_(location), removing_(removing), read_(std::move(read)), names_(names) {}

std::string OutputPlacement::firstName(ImageData& data, const std::string* free) const {
    if (names_) {
        if (const std::string* planned = names_->pathFor(data.index)) {
            HKLocation::createFolders(parentFolder(*planned));
            struct stat st = {};
            if (::lstat(planned->c_str(), &st) != 0 && errno == ENOENT) return *planned;
        }
    }
    return nextName(data, free);
}

std::string OutputPlacement::nextName(ImageData& data, const std::string* free) const {
    if (!names_) return location_.getPathForImageData(data, owner_, free);
    const std::int32_t position = data.index;
    return location_.getPathForImageData(data, owner_, free, [this, position](const std::string& path) {
        return names_->reservedForOther(path, position);
    });
}

void OutputPlacement::fail(ImageData& data, const std::string& why) {
    data.outcome = ExportOutcome::Failed;
    data.message = "\"" + target_ + "\" could not be written: " + why;
    data.newPath.reset();
    logLine(data.message);
    // The user hears of it: nothing was written and the original is still there.
    if (owner_.dialogs().runAlert(writeFailedAlert(lastPathPart(target_), why, removing_)).returnCode == 1)
        owner_.cancel();
}

// The original may be removed or replaced only while it is the file that was
// read: one written meanwhile by someone else is newer than the output.
bool OutputPlacement::originalChanged() const { return sourceChangedSince(original_, read_); }

bool OutputPlacement::intoTargetFolder(ImageData& data) {
    if (parentFolder(target_) == file_->directory()) return true;
    auto copy = file_->copyInto(parentFolder(target_));
    if (!copy) {
        fail(data, copy.error());
        return false;
    }
    file_ = std::move(copy).value();
    return true;
}

void OutputPlacement::place(BVImage& image, ImageData& data, std::optional<TemporaryFile> file,
                            const std::string& writeError) {
    original_ = image.path();
    // With removal on, the original's own name counts as free: the new file
    // takes it by replacing the original in one step once it is complete.
    const std::string* free = removing_ ? &original_ : nullptr;
    target_ = firstName(data, free);
    data.newPath = target_;
    const std::string changed = "\"" + original_ + "\" changed while it was exported";

    if (!writeError.empty() || !file)
        return fail(data, writeError.empty() ? "nothing was encoded" : writeError);
    file_ = std::move(file);
    if (!intoTargetFolder(data)) return;

    bool replacedOriginal = false;
    for (int attempt = 0;; ++attempt) {
        if (removing_ && originalChanged()) return fail(data, changed);
        if (removing_ && sameFile(target_, original_)) {
            auto placed = file_->placeReplacing(target_, [&]() -> Status {
                if (originalChanged()) return Error{changed};
                return success();
            });
            if (!placed) return fail(data, placed.error());
            replacedOriginal = true;
            break;
        }
        // The new name must be on disc before an original goes in its favour.
        auto placed = file_->placeWithoutReplacing(target_, removing_);
        if (!placed) return fail(data, placed.error());
        if (placed.value() == TemporaryFile::Placed::Done) break;
        if (attempt + 1 >= kMaxPlacementAttempts) return fail(data, "no free file name");
        // Taken meanwhile, perhaps by another program: ask for the next name.
        target_ = nextName(data, free);
        data.newPath = target_;
        if (!intoTargetFolder(data)) return;
    }
    data.outcome = ExportOutcome::Written;
    data.message.clear();
    if (!removing_) return;

    if (!replacedOriginal) {
        // Looked at again just before it goes: the file we placed was made
        // from the old version, so it goes instead and the new one stays.
        if (originalChanged()) {
            ::unlink(target_.c_str());
            return fail(data, changed);
        }
        if (auto removed = location_.removeOriginalIfNecessary(image); !removed) {
            data.originalKept = true;
            data.message = removed.error() + "; it was kept";
            logLine(data.message);
        }
    }
    image.setPath(target_);
}

}  // namespace bv
