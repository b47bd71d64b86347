// Which file a path named when it was read, and the one decision made from
// it: whether what was read from a source is out of date. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace bv {

// A source replaced (even under the same name), rewritten or removed since
// it was stamped no longer matches.
struct SourceStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    // The file at path now; nothing when there is none.
    static std::optional<SourceStamp> of(const std::string& path);
    friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// Whether the file at path is no longer the one stamped (taken before it was
// read): what was made from it must be made again. A missing file stamped as
// missing has not changed.
bool sourceChangedSince(const std::string& path, const std::optional<SourceStamp>& stamp);

}  // namespace bv
