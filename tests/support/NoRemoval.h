// A folder whose files cannot be removed, for root as for anybody: without
// write permission for others, append-only (ext4, XFS, btrfs) for root, whom
// permissions do not bind. Undone when the guard goes.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace bv::test {

class NoRemovalIn {
public:
    explicit NoRemovalIn(const std::filesystem::path& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(dir_.c_str(), 0555) == 0;
            return;
        }
        int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags_) == 0) {
            int appendOnly = flags_ | FS_APPEND_FL;
            ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &appendOnly) == 0;
        }
        ::close(fd);
    }
    ~NoRemovalIn() {
        if (!ok_) return;
        if (::geteuid() != 0) {
            ::chmod(dir_.c_str(), 0755);
            return;
        }
        int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags_);
        ::close(fd);
    }
    NoRemovalIn(const NoRemovalIn&) = delete;
    NoRemovalIn& operator=(const NoRemovalIn&) = delete;

    // False where neither can be done (a file system without the flag).
    bool ok() const { return ok_; }

private:
    std::filesystem::path dir_;
    int flags_ = 0;
    bool ok_ = false;
};

}  // namespace bv::test
