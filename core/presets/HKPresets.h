// Presets: complete settings files kept in one folder of the user's
// ($XDG_DATA_HOME/brevato/Presets), listed in the Presets menu under their
// file names. This is the folder and what may happen in it: the listing, the
// free name for a new preset, saving, renaming and removing.
//
// A rename takes a name, never a path: a name holding "/" or one that is "."
// or ".." is refused, so a preset cannot be moved out of its folder (or over
// a file elsewhere) by what is typed into a table cell.
//
// Thread contract: none of its own; an HKPresets is a folder name, and every
// call looks at the disc as it is. The programs call it on their GUI thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/owner/DataSourceProtocol.h"
#include "core/util/Result.h"

namespace bv {

struct Preset {
    std::string name;  // the file name without ".bvdata"
    std::string path;  // the full path
    bool operator==(const Preset&) const = default;
};

class HKPresets {
public:
    // The shared instance on the user's presets folder, which it creates on
    // first use (a failure to is logged; the listing is then empty).
    static HKPresets& gloabalPresets();
    // <data home>/brevato/Presets; empty without a home.
    static std::string path();

    explicit HKPresets(std::string folder);
    const std::string& folder() const { return folder_; }
    // Makes the folder (and those above it) when missing.
    Status createDirectoryIfNecessary() const;

    // Every preset below the folder, subfolders included: files whose
    // extension is exactly "bvdata". Sorted by name, then path, so the menu
    // reads the same in every window and every run. A missing folder lists
    // nothing.
    std::vector<Preset> items() const;
    // The full paths of the entries below folder whose extension equals
    // extension exactly, in the enumeration's order. Folders that cannot be
    // read are passed over.
    static std::vector<std::string> contentsOfDirectory(const std::string& folder,
                                                        const std::string& extension);
    // The presets of that name, in listing order (several when subfolders
    // hold the same name).
    std::vector<Preset> named(const std::string& name) const;

    // Saving ------------------------------------------------------------------

    // The string with every occurrence of substring removed.
    static std::string removeSubstring(const std::string& substring, const std::string& string);
    // A typed name as a preset's file name: every ":", then every "/" removed.
    static std::string cleanedName(const std::string& typed);
    // The path a new preset of this (cleaned) name gets: <name>.bvdata, or
    // "<name> 2.bvdata", "<name> 3.bvdata", ... when taken.
    std::string freePathFor(const std::string& name) const;

    enum class SaveFault { EmptyName, WriteFailed };
    struct SaveError {
        SaveFault fault;
        std::string message;
    };
    // Writes the owner's five groups as a new preset under the typed name:
    // the folder made, the name cleaned, the first free name taken, and the
    // file written whole under a name that was free at that moment (never
    // over another preset). The path written, or why not. A name that is
    // empty, or nothing once cleaned, is EmptyName and writes nothing.
    std::variant<std::string, SaveError> savePreset(DataSourceProtocol& owner,
                                                    const std::string& typed) const;

    // Renaming and removing ------------------------------------------------

    enum class RenameOutcome {
        Renamed,
        Unchanged,    // the name it has already
        InvalidName,  // empty, holding "/", "." or ".."
        NameTaken,    // a file of that name is beside it
        MoveFailed,   // the file system refused; the preset keeps its name
    };
    struct RenameResult {
        RenameOutcome outcome;
        std::string path;     // the new path when renamed
        std::string message;  // the reason when the move failed
    };
    // Gives the preset the name newName in its own folder. Never replaces a
    // file, even one that appears between the check and the move.
    RenameResult rename(const Preset& preset, const std::string& newName) const;
    // Removes the presets' files; the paths that could not be removed, each
    // with its reason. Only files below the folder are removed.
    std::vector<std::string> remove(const std::vector<Preset>& presets) const;

private:
    bool isBelowFolder(const std::string& path) const;

    std::string folder_;
};

}  // namespace bv
