/*
 * Takes a file's identity, size and modification time from one stat call, and compares a fresh
 * stamp with an earlier one.
 */
#include "core/export/SourceStamp.h"

#include <sys/stat.h>

namespace bv {

std::optional<SourceStamp> SourceStamp::of(const std::string& path) {
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    SourceStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedSeconds = std::int64_t(st.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = std::int64_t(st.st_mtim.tv_nsec);
    return stamp;
}

bool sourceChangedSince(const std::string& path, const std::optional<SourceStamp>& stamp) {
    // Two empty optionals compare equal and an empty one differs from any stamp.
    return SourceStamp::of(path) != stamp;
}

}  // namespace bv
