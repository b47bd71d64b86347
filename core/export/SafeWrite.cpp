/*
 * Stores bytes under a temporary name in the given folder, then gives that file its target name by
 * rename, or by hard link where the exclusive rename is not supported. path_ carries the
 * ownership: while it holds a name the destructor unlinks that file, and a successful placement
 * empties it, so placing again returns an error. The two atomics and the hook are process-wide
 * state through which tests steer write and placeWithoutReplacing.
 */
#include "core/export/SafeWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace bv {

namespace {

std::atomic<int> gInjectedError{0};
std::atomic<int> gInjectedTimes{0};

std::mutex gHookMutex;
std::function<void(const std::string&)> gBeforePlacing;

// The hook is copied under the lock and called after its release, so a hook may itself set or
// clear the hook without deadlock.
void beforePlacing(const std::string& target) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gBeforePlacing;
    }
    if (hook) hook(target);
}

std::string reason(int error) { return std::strerror(error); }

// The folder whose entry changes: "a/b.jpg" gives "a", "/b.jpg" gives "/", and a bare "b.jpg"
// gives ".".
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string randomSuffix() {
    // One generator per thread, so concurrent writers need no lock here.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
    return s;
}

// Flushes the folder entry, so that a new name survives a power loss. Best effort: the file
// already has its name by then, so a failure here is not reported.
void syncDirectory(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int takeInjectedError() {
    int times = gInjectedTimes.load();
    while (times > 0) {
        // A failed exchange reloads times, so threads racing for the last injected failure cannot
        // take the count below zero: with 1 left, one thread gets the error and the other gets 0.
        if (gInjectedTimes.compare_exchange_weak(times, times - 1)) return gInjectedError.load();
    }
    return 0;
}

}  // namespace

void setBeforePlacingHookForTesting(std::function<void(const std::string& target)> hook) {
    std::lock_guard lock(gHookMutex);
    gBeforePlacing = std::move(hook);
}

void injectWriteFailureForTesting(int error, int times) {
    // The error is stored before the count, so a thread that sees the new count also finds its
    // error.
    gInjectedError = error;
    gInjectedTimes = error == 0 ? 0 : times;
}

Result<TemporaryFile> TemporaryFile::write(const std::string& directory, const plist::Data& bytes) {
    std::string dir = directory.empty() ? "." : directory;
    int fd = -1;
    std::string path;
    // A name already in use leads to a new suffix, up to 100 tries; another error ends the loop at
    // once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        path = dir + "/.brevato-" + randomSuffix() + ".tmp";
        // The mode is filtered by the umask, as for any new file.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return Error{"cannot write in \"" + dir + "\": " + reason(errno)};
    }
    if (fd < 0) return Error{"cannot write in \"" + dir + "\": no free temporary name"};
    // From here the destructor removes the file on the error return below; the descriptor still
    // has to be closed by hand.
    TemporaryFile file(path);

    // An injected error skips both the writing and the fsync, but still passes through close and
    // the common error return.
    int error = takeInjectedError();
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (error == 0 && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal interrupted the call before it wrote anything; the same bytes are tried
            // again.
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        // write may accept fewer bytes than asked: 100 left and 60 taken leaves 40 for the next
        // round.
        p += n;
        left -= std::size_t(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed even after a failure, and the first error is the one reported. A
    // failing close counts too, as some file systems report a write error that late.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return Error{"cannot write in \"" + dir + "\": " + reason(error)};
    return file;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from string has no guaranteed content. Clearing it keeps the other object's
    // destructor from unlinking the file that now belongs here.
    other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // The file held so far was never placed, so it goes before its name is overwritten.
        if (!path_.empty()) ::unlink(path_.c_str());
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

Result<TemporaryFile::Placed> TemporaryFile::placeWithoutReplacing(const std::string& target) {
    if (path_.empty()) return Error{"nothing to place"};
    beforePlacing(target);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        // The temporary name no longer exists; forgetting it keeps the destructor from unlinking
        // whatever might take that name later.
        path_.clear();
        syncDirectory(parentOf(target));
        return Placed::Done;
    }
    // path_ is kept, so the caller can try again with another target.
    if (errno == EEXIST) return Placed::NameTaken;
    // These three errors mean that the flag or the call is not supported, which leads on to the
    // hard link; others are final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return Error{"cannot create \"" + target + "\": " + reason(errno)};
    }
    // File systems without the no-replace rename: a hard link fails just as
    // well when the name is taken.
    if (::link(path_.c_str(), target.c_str()) == 0) {
        ::unlink(path_.c_str());
        path_.clear();
        syncDirectory(parentOf(target));
        return Placed::Done;
    }
    if (errno == EEXIST) return Placed::NameTaken;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return Error{"cannot create \"" + target + "\": " + reason(errno)};
    }
    // Nor links (FAT and the like): claim the name with an exclusive empty
    // file, then move the complete file over our own claim.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return Placed::NameTaken;
        return Error{"cannot create \"" + target + "\": " + reason(errno)};
    }
    ::close(fd);
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        // Saved first, because the unlink that gives the claimed name back may change errno.
        int error = errno;
        ::unlink(target.c_str());
        return Error{"cannot create \"" + target + "\": " + reason(error)};
    }
    path_.clear();
    syncDirectory(parentOf(target));
    return Placed::Done;
}

Status TemporaryFile::placeReplacing(const std::string& target) {
    if (path_.empty()) return Error{"nothing to place"};
    // Plain rename swaps the target in one step, so on failure the old file is still there and the
    // temporary one remains owned here.
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return Error{"cannot replace \"" + target + "\": " + reason(errno)};
    path_.clear();
    syncDirectory(parentOf(target));
    return success();
}

}  // namespace bv
