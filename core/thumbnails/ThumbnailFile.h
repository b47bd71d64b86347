// One thumbnail as the cache keeps it: a PNG of 8-bit RGBA with the text
// chunks the Thumbnail Managing Standard asks for. For ThumbnailCache and its
// tests; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/thumbnails/Thumbnails.h"
#include "core/util/Result.h"

namespace bv::thumbs {

// What a cache file says about the file it was made of.
struct ThumbnailStamp {
    std::string uri;
    std::int64_t mtime = 0;      // seconds since the epoch
    std::int64_t fileSize = -1;  // bytes; below 0: not written
};

// The PNG bytes for the cache: the pixels, then Thumb::URI, Thumb::MTime,
// Thumb::Size (when known), Thumb::Image::Width and Height (when known) and
// Software. Error when the thumbnail's pixels do not match its size or the
// encoder fails.
Result<std::vector<std::uint8_t>> encodeThumbnailFile(const Thumbnail& thumbnail,
                                                      const ThumbnailStamp& stamp);

// The thumbnail in a cache file's bytes when they are a well-formed PNG whose
// Thumb::URI is `uri`, whose Thumb::MTime is `mtime` (in whole seconds; a
// fractional part is ignored) and whose sides are at most `maxSide`; none
// otherwise. Any bytes: a cache file may have been written by anyone.
std::optional<Thumbnail> decodeThumbnailFile(std::span<const std::uint8_t> png, const std::string& uri,
                                             std::int64_t mtime, int maxSide);

// The whole seconds of a Thumb::MTime value: digits, optionally a fraction.
std::optional<std::int64_t> parseThumbMTime(const std::string& text);

}  // namespace bv::thumbs
