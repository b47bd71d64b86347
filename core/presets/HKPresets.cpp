/*
 * Lists, saves, renames and removes preset files by asking the file system on each call, with no
 * cached listing to keep in step. Saving cleans the name, makes the folder, writes the settings to
 * a temporary file and then places it under a free name. Checks for a taken name are only a first
 * look, since another program may act in between; the placing or moving step itself refuses to
 * replace a file. Removal first tests that the path lies below the folder.
 */
#include "core/presets/HKPresets.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/archive/PropertyList.h"
#include "core/prefs/UserFolders.h"
#include "core/settings/SettingsFile.h"
#include "core/util/Log.h"
#include "core/util/SafeWrite.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExtension = "bvdata";

// Only the last extension goes: "Warm.v2.bvdata" is shown as "Warm.v2".
std::string displayName(const fs::path& p) { return p.stem().string(); }

}  // namespace

HKPresets& HKPresets::gloabalPresets() {
    // Made once, even with several threads calling, and never deleted, so the reference stays
    // valid until the process ends.
    static HKPresets* shared = [] {
        auto* presets = new HKPresets(path());
        if (auto made = presets->createDirectoryIfNecessary(); !made) logLine(made.error());
        return presets;
    }();
    return *shared;
}

std::string HKPresets::path() { return UserFolders::presets(); }

HKPresets::HKPresets(std::string folder) : folder_(std::move(folder)) {}

Status HKPresets::createDirectoryIfNecessary() const {
    if (folder_.empty()) return Error{"The presets folder is unknown: there is no home folder."};
    std::error_code ec;
    fs::create_directories(folder_, ec);
    // A folder that exists already is no error; the second test catches a name held by something
    // other than a folder.
    if (ec || !fs::is_directory(folder_))
        return Error{folder_ + ": the presets folder could not be made (" +
                     (ec ? ec.message() : std::string("a file has its name")) + ")"};
    return success();
}

std::vector<std::string> HKPresets::contentsOfDirectory(const std::string& folder,
                                                        const std::string& extension) {
    std::vector<std::string> found;
    std::error_code ec;
    // A folder that cannot be opened gives the end iterator, hence an empty list. An error while
    // walking ends the loop and keeps what was found so far. Links to folders are not entered.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        // The path's extension includes its dot, so ".bvdata" has 7 characters against 6 and is
        // compared from index 1. Case counts: ".BVDATA" is passed over.
        if (ext.size() != extension.size() + 1 || ext.compare(1, std::string::npos, extension) != 0) continue;
        // Kept apart from ec, so an entry whose type cannot be read is skipped without ending the
        // walk.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        found.push_back(p.string());
    }
    return found;
}

std::vector<Preset> HKPresets::items() const {
    std::vector<Preset> presets;
    if (folder_.empty()) return presets;
    for (auto& p : contentsOfDirectory(folder_, kExtension)) presets.push_back({displayName(p), p});
    // The path decides between equal names from different subfolders. Names compare by character
    // code, so "Zoo" comes before "apple".
    std::sort(presets.begin(), presets.end(), [](const Preset& a, const Preset& b) {
        return a.name != b.name ? a.name < b.name : a.path < b.path;
    });
    return presets;
}

std::vector<Preset> HKPresets::named(const std::string& name) const {
    std::vector<Preset> found;
    for (auto& p : items())
        if (p.name == name) found.push_back(p);
    return found;
}

std::string HKPresets::removeSubstring(const std::string& substring, const std::string& string) {
    // An empty substring would be found at the same place for ever, as from would never advance.
    if (substring.empty()) return string;
    std::string out;
    std::size_t from = 0;
    // One pass over the original string: text that joins up after a removal is not searched again,
    // so taking "ab" out of "aabb" leaves "ab".
    for (std::size_t at; (at = string.find(substring, from)) != std::string::npos;
         from = at + substring.size())
        out.append(string, from, at - from);
    out.append(string, from, std::string::npos);
    return out;
}

std::string HKPresets::cleanedName(const std::string& typed) {
    return removeSubstring("/", removeSubstring(":", typed));
}

std::string HKPresets::freePathFor(const std::string& name) const {
    const fs::path dir(folder_);
    fs::path candidate = dir / (name + "." + kExtension);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    // The answer holds only for this moment; savePreset copes with a name taken afterwards.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = dir / (name + " " + std::to_string(n) + "." + kExtension);
    return candidate.string();
}

std::variant<std::string, HKPresets::SaveError> HKPresets::savePreset(DataSourceProtocol& owner,
                                                                      const std::string& typed) const {
    const std::string name = cleanedName(typed);
    // A name of nothing but ":" and "/" is as empty as no name at all.
    if (name.empty()) return SaveError{SaveFault::EmptyName, "You need to enter a name for the preset."};
    if (auto made = createDirectoryIfNecessary(); !made)
        return SaveError{SaveFault::WriteFailed, made.error()};

    const auto bytes = plist::writeXml(plist::Value(generateDictWithSettings(owner)));
    // Written in full before a final name is chosen, so a failed write leaves no partial preset in
    // the listing's names.
    auto file = TemporaryFile::write(folder_, bytes);
    if (!file) return SaveError{SaveFault::WriteFailed, file.error()};
    // The free name is taken by placing the file without replacing: a preset
    // saved meanwhile under the same name (another window, another program)
    // pushes this one to the next number instead of being overwritten.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Looked up afresh on each attempt, so a name lost to another program is seen as taken the
        // next time round.
        const std::string target = freePathFor(name);
        auto placed = file->placeWithoutReplacing(target);
        if (!placed) return SaveError{SaveFault::WriteFailed, placed.error()};
        // A real error has returned above; any other outcome than Done tries again, up to the
        // limit of 1000.
        if (*placed == TemporaryFile::Placed::Done) return target;
    }
    return SaveError{SaveFault::WriteFailed, folder_ + ": no free name for the preset \"" + name + "\""};
}

bool HKPresets::isBelowFolder(const std::string& path) const {
    if (folder_.empty()) return false;
    // Compared as text, without the disc: below "/p", "/p/sub/a.bvdata" becomes "sub/a.bvdata" and
    // passes, while "/p/../x" becomes "../x" and is refused. Paths with no relation give an empty
    // result, also refused.
    const fs::path rel =
        fs::path(path).lexically_normal().lexically_relative(fs::path(folder_).lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

HKPresets::RenameResult HKPresets::rename(const Preset& preset, const std::string& newName) const {
    if (newName == preset.name) return {RenameOutcome::Unchanged, preset.path, {}};
    // A NUL is refused because the system calls below take C strings and would cut the name there.
    if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string::npos ||
        newName.find('\0') != std::string::npos)
        return {RenameOutcome::InvalidName, {}, {}};
    // The parent comes from the preset, not from folder_, so one in a subfolder stays there:
    // "/p/sub/Old.bvdata" becomes "/p/sub/New.bvdata".
    const fs::path target = fs::path(preset.path).parent_path() / (newName + "." + kExtension);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return {RenameOutcome::NameTaken, {}, {}};
    // Never over a file: one that appeared since the check keeps its place.
    int moved = ::renameat2(AT_FDCWD, preset.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
        // A file system without that flag: a second name, then the old one
        // dropped, fails the same way on a name that is taken.
        moved = ::link(preset.path.c_str(), target.c_str());
        if (moved == 0) ::unlink(preset.path.c_str());
    }
    if (moved != 0) {
        // Copied at once, since building the message strings could change errno.
        const int error = errno;
        if (error == EEXIST) return {RenameOutcome::NameTaken, {}, {}};
        return {RenameOutcome::MoveFailed, {}, preset.path + ": " + strerror(error)};
    }
    return {RenameOutcome::Renamed, target.string(), {}};
}

std::vector<std::string> HKPresets::remove(const std::vector<Preset>& presets) const {
    std::vector<std::string> failed;
    // One failure doesn't stop the rest; each is noted and the loop goes on.
    for (const auto& p : presets) {
        if (!isBelowFolder(p.path)) {
            failed.push_back(p.path + ": not a preset of " + folder_);
            continue;
        }
        std::error_code ec;
        // remove returns false without an error when the file is already gone, which is not
        // counted as a failure.
        if (!fs::remove(p.path, ec) && ec) failed.push_back(p.path + ": " + ec.message());
    }
    return failed;
}

}  // namespace bv
