/*
 * Fills a temporary file in a chosen folder and gives it its final name only once the caller has
 * finished it. The path runs from create through append and finish to one of the two place
 * methods, which names the file and closes the descriptor; a file dropped before that is
 * discarded. An empty path_ with an open descriptor means the file has no name yet, and the place
 * methods choose their system calls by it. Where unnamed files are not supported, create makes a
 * hidden one and locks it, and the sweep of old leftovers passes over files that are locked.
 */
#include "core/util/SafeWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>

#include "core/util/Paths.h"

namespace bv {

namespace {

constexpr const char* kPrefix = ".brevato-";
constexpr const char* kSuffix = ".tmp";
// A hidden temporary file untouched for this long and held by nobody is left
// over from a process that died. Also covers the moment between creating a
// file and locking it.
constexpr std::time_t kStaleSeconds = 60;

// The errno value that finish reports in place of syncing, and how many more calls do so.
std::atomic<int> gInjectedError{0};
std::atomic<int> gInjectedTimes{0};
std::atomic<bool> gNamedOnly{false};

std::mutex gHookMutex;
std::function<void(const std::string&)> gBeforePlacing;

// The hook is copied under the lock and called outside it, so a hook may itself set another hook
// without deadlock.
void beforePlacing(const std::string& target) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gBeforePlacing;
    }
    if (hook) hook(target);
}

std::string reason(int error) { return std::strerror(error); }

// Each thread has its own generator, so no lock is needed. A clash is harmless: the callers create
// or link without replacing and try another name on EEXIST.
std::string randomSuffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
    return s;
}

std::string hiddenName(const std::string& dir) { return dir + "/" + kPrefix + randomSuffix() + kSuffix; }

// Makes a new directory entry survive a crash. Errors are not reported, since the file already has
// its name by then.
void syncDirectory(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Takes one of the remaining failures. A lost exchange reloads times, so two threads never take
// the same one; with a count of 2, two calls get the error and the third gets 0.
int takeInjectedError() {
    int times = gInjectedTimes.load();
    while (times > 0) {
        if (gInjectedTimes.compare_exchange_weak(times, times - 1)) return gInjectedError.load();
    }
    return 0;
}

// Gives the unnamed file behind fd the name target; fails with EEXIST when
// the name is taken. Through /proc, which needs no privilege; the empty path
// where /proc is not mounted.
int linkDescriptor(int fd, const std::string& target) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    // ENOENT can also mean that the target's folder is missing, so the empty path is tried only
    // when /proc itself is absent.
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
        return errno;
    }
    return error;
}

// A write may take fewer bytes than asked: of 100 bytes, 60 may go first and the loop then sends
// the other 40. After an error, part of the data may already be in the file.
Status writeAll(int fd, const std::uint8_t* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{reason(errno)};
        }
        p += n;
        left -= std::size_t(n);
    }
    return success();
}

bool isOurHiddenName(const char* name) {
    const std::size_t n = std::strlen(name), p = std::strlen(kPrefix), s = std::strlen(kSuffix);
    // The length test comes first because it keeps name + n - s inside the string. Prefix and
    // suffix are 9 and 4 characters, so a name needs at least 14 to match.
    return n > p + s && std::strncmp(name, kPrefix, p) == 0 && std::strcmp(name + n - s, kSuffix) == 0;
}

// Folders are told apart by their text, so "a" and "./a" are each swept once in a process. The
// sweep runs outside the mutex, so a slow folder does not hold up threads working in others.
void sweepOncePerFolder(const std::string& dir) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(dir).second) return;
    }
    removeStaleTemporaryFiles(dir);
}

}  // namespace

void setBeforePlacingHookForTesting(std::function<void(const std::string& target)> hook) {
    std::lock_guard lock(gHookMutex);
    gBeforePlacing = std::move(hook);
}

void injectWriteFailureForTesting(int error, int times) {
    // The error is set before the count, so a thread that sees the new count also finds its error.
    gInjectedError = error;
    gInjectedTimes = error == 0 ? 0 : times;
}

void useNamedTemporaryFilesForTesting(bool named) { gNamedOnly = named; }

void removeStaleTemporaryFiles(const std::string& directory) {
    DIR* d = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    const std::time_t now = std::time(nullptr);
    while (dirent* entry = ::readdir(d)) {
        if (!isOurHiddenName(entry->d_name)) continue;
        // Read-write: over NFS a lock is only granted on a file open for writing.
        int fd = ::openat(dfd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st = {};
        // Judged from the open descriptor, not the name, which could come to mean another file
        // meanwhile. A file last changed 59 seconds ago stays; at 60 it qualifies.
        const bool candidate = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                               now - st.st_mtim.tv_sec >= kStaleSeconds;
        // A living owner holds its lock until the file is placed or dropped.
        if (candidate && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The owner may have placed its file between the opening and the lock. The name is
            // removed only while it still leads to the inode locked here.
            struct stat named = {};
            if (::fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_dev == st.st_dev && named.st_ino == st.st_ino)
                ::unlinkat(dfd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(d);
}

Result<TemporaryFile> TemporaryFile::create(const std::string& directory) {
    const std::string dir = openableFolder(directory);
    sweepOncePerFolder(dir);
    if (!gNamedOnly) {
        // The mode is filtered by the umask, as for any new file.
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // The empty path marks the file as unnamed; the kernel frees it when the descriptor
        // closes, so it needs no lock against the sweep.
        if (fd >= 0) return TemporaryFile(fd, directory, "");
        // Anything but "this file system (or kernel) has no unnamed files" is
        // the folder's own fault.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOTSUP)
            return Error{"cannot write in \"" + dir + "\": " + reason(errno)};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = hiddenName(dir);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Error{"cannot write in \"" + dir + "\": " + reason(errno)};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Only a sweeper can hold a file this new; it removes it.
            ::close(fd);
            continue;
        }
        return TemporaryFile(fd, directory, path);
    }
    return Error{"cannot write in \"" + dir + "\": no free temporary name"};
}

// On an early return the local file goes out of scope, and its destructor discards what was
// written.
Result<TemporaryFile> TemporaryFile::write(const std::string& directory,
                                           std::span<const std::uint8_t> bytes) {
    auto file = create(directory);
    if (!file) return Error{file.error()};
    if (auto appended = file->append(bytes); !appended) return Error{appended.error()};
    if (auto finished = file->finish(); !finished) return Error{finished.error()};
    return file;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(other.fd_), directory_(std::move(other.directory_)), path_(std::move(other.path_)) {
    // The source gives up both descriptor and name, so its destructor neither closes nor unlinks
    // what now belongs here. A moved-from string is not certain to be empty, hence the clear.
    other.fd_ = -1;
    other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    // Without this test, assigning a file to itself would discard it.
    if (this != &other) {
        discard();
        fd_ = other.fd_;
        directory_ = std::move(other.directory_);
        path_ = std::move(other.path_);
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

// May be called repeatedly. After a successful placement there is no path and no descriptor left,
// so it leaves the placed file alone.
void TemporaryFile::discard() {
    // Unlinked before the lock goes with the descriptor.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    path_.clear();
    fd_ = -1;
}

Status TemporaryFile::append(std::span<const std::uint8_t> bytes) {
    const std::string dir = openableFolder(directory_);
    if (fd_ < 0) return Error{"cannot write in \"" + dir + "\": the file is closed"};
    auto written = writeAll(fd_, bytes.data(), bytes.size());
    if (!written) return Error{"cannot write in \"" + dir + "\": " + written.error()};
    return success();
}

// Syncing before placement puts the content on disc ahead of the name, and can bring out write
// errors that append did not see. The descriptor stays open for placing.
Status TemporaryFile::finish() {
    const std::string dir = openableFolder(directory_);
    if (fd_ < 0) return Error{"cannot write in \"" + dir + "\": the file is closed"};
    int error = takeInjectedError();
    if (error == 0 && ::fdatasync(fd_) != 0) error = errno;
    if (error != 0) return Error{"cannot write in \"" + dir + "\": " + reason(error)};
    return success();
}

// Serves targets in another folder, perhaps on another file system, where neither a link nor a
// rename could reach. Reading by offset leaves this file's own position alone, so it can still be
// appended to or placed.
Result<TemporaryFile> TemporaryFile::copyInto(const std::string& directory) const {
    auto copy = create(directory);
    if (!copy) return Error{copy.error()};
    const std::string dir = openableFolder(directory);
    std::uint8_t buffer[1 << 16];
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{"cannot write in \"" + dir + "\": " + reason(errno)};
        if (n == 0) break;
        if (auto w = writeAll(copy->fd_, buffer, std::size_t(n)); !w)
            return Error{"cannot write in \"" + dir + "\": " + w.error()};
        offset += n;
    }
    if (auto finished = copy->finish(); !finished) return Error{finished.error()};
    return copy;
}

// Setting path_ turns the file into a named one, so that discard unlinks the hidden name if the
// placement then fails.
Status TemporaryFile::nameIt() {
    const std::string dir = openableFolder(directory_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = hiddenName(dir);
        const int error = linkDescriptor(fd_, name);
        if (error == 0) {
            path_ = name;
            return success();
        }
        if (error != EEXIST) return Error{reason(error)};
    }
    return Error{"no free temporary name"};
}

// Tries ever weaker means of taking a free name: a link for an unnamed file; for a named one the
// no-replace rename, then a hard link, then an exclusive claim. NameTaken leaves the file open and
// unplaced, so the caller can try again with another name.
Result<TemporaryFile::Placed> TemporaryFile::placeWithoutReplacing(const std::string& target,
                                                                   bool syncFolder) {
    if (fd_ < 0) return Error{"nothing to place"};
    beforePlacing(target);
    // Shared ending of each successful route. By now the hidden name is gone, so path_ is cleared
    // to keep discard from unlinking it.
    auto placed = [&] {
        path_.clear();
        ::close(fd_);
        fd_ = -1;
        if (syncFolder) syncDirectory(openableFolder(parentFolder(target)));
        return Placed::Done;
    };
    if (path_.empty()) {
        // Linking never replaces: a taken name fails.
        const int error = linkDescriptor(fd_, target);
        if (error == 0) return placed();
        if (error == EEXIST) return Placed::NameTaken;
        return Error{"cannot create \"" + target + "\": " + reason(error)};
    }
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return placed();
    if (errno == EEXIST) return Placed::NameTaken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return Error{"cannot create \"" + target + "\": " + reason(errno)};
    }
    // File systems without the no-replace rename: a hard link fails just as
    // well when the name is taken.
    if (::link(path_.c_str(), target.c_str()) == 0) {
        ::unlink(path_.c_str());
        return placed();
    }
    if (errno == EEXIST) return Placed::NameTaken;
    // EPERM is what link reports on a file system without hard links; other errors are real
    // failures and end the attempt.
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
        // Saved first, because unlink may overwrite errno. Removing the claim keeps an empty file
        // from staying under the target name.
        int error = errno;
        ::unlink(target.c_str());
        return Error{"cannot create \"" + target + "\": " + reason(error)};
    }
    return placed();
}

Status TemporaryFile::placeReplacing(const std::string& target, const std::function<Status()>& check) {
    if (fd_ < 0) return Error{"nothing to place"};
    beforePlacing(target);
    // rename replaces in one step, linking cannot: an unnamed file is given a
    // hidden name first (held like any named temporary file).
    if (path_.empty()) {
        if (auto named = nameIt(); !named)
            return Error{"cannot replace \"" + target + "\": " + named.error()};
    }
    // Runs as the last step before the rename, so that it sees the target as late as possible. Its
    // error is passed on unchanged, and the target is not touched.
    if (check) {
        if (auto checked = check(); !checked) return checked;
    }
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return Error{"cannot replace \"" + target + "\": " + reason(errno)};
    path_.clear();
    ::close(fd_);
    fd_ = -1;
    syncDirectory(openableFolder(parentFolder(target)));
    return success();
}

// The temporary file is made in the target's own folder, so the rename stays within one file
// system. A path such as "/a/b/" has an empty last part and is refused.
Status replaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (lastPathPart(path).empty()) return Error{path + ": not a file name"};
    auto file = TemporaryFile::create(parentFolder(path));
    if (!file) return Error{path + ": " + file.error()};
    if (auto appended = file->append(bytes); !appended) return Error{path + ": " + appended.error()};
    // The file it replaces keeps its permissions (stat follows a link to the
    // file, as the rename then replaces the link).
    struct stat st = {};
    // A target that does not exist yet fails the stat, and the new file keeps its default mode.
    // The mask drops the file type bits: 0100644 becomes 0644.
    if (::stat(path.c_str(), &st) == 0 && ::fchmod(file->descriptor(), st.st_mode & 07777) != 0)
        return Error{path + ": cannot set permissions: " + reason(errno)};
    if (auto finished = file->finish(); !finished) return Error{path + ": " + finished.error()};
    if (auto placed = file->placeReplacing(path); !placed) return Error{path + ": " + placed.error()};
    return success();
}

}  // namespace bv
