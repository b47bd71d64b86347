// Writing an output file so that no reader ever sees half of it and no file
// is ever replaced by accident: the bytes go to a temporary file beside the
// target (created exclusively, flushed to disc), which then takes the target's
// name only if that name is still free. Replacing is explicit and used for
// one case only: the new file taking the place of the original it replaces.
#pragma once

#include <functional>
#include <string>

#include "core/archive/PlistValue.h"
#include "core/util/Result.h"

namespace bv {

// A complete file that does not have its final name yet. Destroying it
// removes the temporary file unless it was placed.
class TemporaryFile {
public:
    // Writes bytes into a new hidden file in directory. Error names the folder
    // and the reason (no permission, no space, ...).
    static Result<TemporaryFile> write(const std::string& directory, const plist::Data& bytes);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::string& path() const { return path_; }

    enum class Placed { Done, NameTaken };
    // Gives the file the name target, failing with NameTaken when any entry
    // (even one made a moment ago by another program) has that name.
    Result<Placed> placeWithoutReplacing(const std::string& target);
    // Gives the file the name target in one atomic step, replacing what is
    // there: for the original that this file supersedes.
    Status placeReplacing(const std::string& target);

private:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Test seam: makes the next writes of temporary files fail with this errno
// (ENOSPC for a full disc), as many times as asked. 0 turns it off.
void injectWriteFailureForTesting(int error, int times = 1);
// Test seam: called with the target just before a file is given its name, so a
// test can take the name the way another program might. Empty turns it off.
void setBeforePlacingHookForTesting(std::function<void(const std::string& target)> hook);

}  // namespace bv
