// Writing a file so that no reader ever sees half of it and no file is ever
// replaced by accident: the bytes go to a temporary file beside the target
// (flushed to disc), which then takes the target's name only if that name is
// still free. Replacing is explicit: an exported file taking the place of the
// original it supersedes, and files that are ours to rewrite (preferences,
// settings files) through replaceFileAtomically.
//
// Where the file system allows it the temporary file has no name at all until
// it is placed (O_TMPFILE), so a process killed at any moment leaves nothing
// behind. Elsewhere it is a hidden ".brevato-*.tmp" file, locked (flock) for
// as long as its owner lives; such files that nobody holds any more are
// removed the first time a process writes into their folder.
//
// Thread contract: a TemporaryFile belongs to one thread at a time; different
// ones may be created, written and placed on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/util/Result.h"

namespace bv {

// A complete file that does not have its final name yet. Destroying it
// removes the temporary file unless it was placed.
class TemporaryFile {
public:
    // A new, empty temporary file in directory, open for writing. Error names
    // the folder and the reason (no permission, no space, ...).
    static Result<TemporaryFile> create(const std::string& directory);
    // create, the bytes, then finish.
    static Result<TemporaryFile> write(const std::string& directory, std::span<const std::uint8_t> bytes);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // The open file, for an encoder that streams into it; -1 once placed.
    int descriptor() const { return fd_; }
    // The folder as given to create.
    const std::string& directory() const { return directory_; }
    // The hidden file's path; empty for a file without a name.
    const std::string& path() const { return path_; }

    // Appends bytes at the end of what was written.
    Status append(std::span<const std::uint8_t> bytes);
    // Flushes the contents to disc: called once everything is written and
    // before the file is placed.
    Status finish();
    // The same contents in another folder, finished there.
    Result<TemporaryFile> copyInto(const std::string& directory) const;

    enum class Placed { Done, NameTaken };
    // Gives the file the name target, failing with NameTaken when any entry
    // (even one made a moment ago by another program) has that name. With
    // syncFolder the new name is on disc too before this returns (needed
    // before anything is removed in its favour); without it, a crash may lose
    // the name, but never leaves a partial file under it.
    Result<Placed> placeWithoutReplacing(const std::string& target, bool syncFolder = true);
    // Gives the file the name target in one atomic step, replacing what is
    // there: for the original that this file supersedes. check, when given,
    // runs at the last moment before; its Error stops the replacing and is
    // returned as it is.
    Status placeReplacing(const std::string& target, const std::function<Status()>& check = {});

private:
    TemporaryFile(int fd, std::string directory, std::string path)
        : fd_(fd), directory_(std::move(directory)), path_(std::move(path)) {}
    void discard();
    // Gives an unnamed file a hidden name in its folder.
    Status nameIt();

    int fd_ = -1;
    std::string directory_;
    std::string path_;
};

// Replaces the file at path (or makes it) with bytes in one atomic step: a
// temporary file in the same folder, flushed, renamed over the target, and
// the folder flushed, so that neither a crash nor a kill -9 ever leaves a
// partial file under that name. A file replaced keeps its permission bits; a
// new one gets 0666 less the umask. Errors start with the path. Any thread;
// two writers of one path at once leave one of the two contents whole.
Status replaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

// Removes the hidden temporary files of ours in directory that no living
// process holds and that have not been touched for a minute. Done by create
// once per folder and process; callable on its own.
void removeStaleTemporaryFiles(const std::string& directory);

// Test seam: makes the next temporary files fail with this errno when they
// are finished (ENOSPC for a full disc), as many times as asked. 0 turns it off.
void injectWriteFailureForTesting(int error, int times = 1);
// Test seam: called with the target just before a file is given its name, so a
// test can take the name the way another program might. Empty turns it off.
void setBeforePlacingHookForTesting(std::function<void(const std::string& target)> hook);
// Test seam: true makes every temporary file a hidden named one, as on file
// systems without unnamed files.
void useNamedTemporaryFilesForTesting(bool named);

}  // namespace bv
