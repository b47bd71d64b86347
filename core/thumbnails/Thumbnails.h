// Thumbnails for the image browser: read from the shared freedesktop cache
// (the Thumbnail Managing Standard, which file managers keep) when it holds a
// valid one, otherwise made through the export's own loading (orientation
// applied, colours to sRGB, shrink-on-load, first page) so that a thumbnail
// shows what an export writes, and then stored in the cache as file managers
// do.
//
// Thread contract: any thread. A ThumbnailCache holds only its root folder;
// any number of threads may look up, make and store at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/Result.h"

namespace bv::thumbs {

// Straight (not premultiplied) 8-bit RGBA in sRGB, rows top to bottom,
// width * 4 bytes a row.
struct Thumbnail {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    // The upright pixel size of the image it shows, where known (0 when not):
    // the cache's Thumb::Image::Width and Height.
    int sourceWidth = 0;
    int sourceHeight = 0;
};

// The cache's sizes: the longest side of a thumbnail in each folder.
enum class CacheSize { Normal = 128, Large = 256, XLarge = 512, XXLarge = 1024 };
// The smallest cache size that holds `side` pixels (the largest one for more).
CacheSize cacheSizeFor(int side);
const char* folderName(CacheSize size);  // "normal", "large", "x-large", "xx-large"

class ThumbnailCache {
public:
    // `root` holds the size folders; empty: the user's cache
    // ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails).
    explicit ThumbnailCache(std::string root = {});
    static std::string defaultRoot();
    const std::string& root() const { return root_; }

    // "file://" and the absolute path, percent-encoded as the standard asks.
    static std::string uriOf(const std::string& absolutePath);
    // The cache file of a URI in a size folder: the MD5 of the URI in hex, ".png".
    std::string pathFor(const std::string& uri, CacheSize size) const;

    // The cached thumbnail of the file, valid while its Thumb::MTime (and
    // Thumb::URI) match the file now; none when missing, stale or unreadable.
    std::optional<Thumbnail> lookup(const std::string& absolutePath, CacheSize size) const;
    // Stores a thumbnail made for the file as a PNG with Thumb::URI,
    // Thumb::MTime (and Thumb::Size, Thumb::Image::Width/Height where known),
    // written whole under a temporary name and renamed, mode 0600 in folders
    // of mode 0700. False when it could not be written (nothing is left).
    bool store(const std::string& absolutePath, CacheSize size, const Thumbnail& thumbnail) const;

private:
    std::string root_;
};

// A thumbnail of the file with its longest side at most `side` pixels (never
// enlarged), or an Error naming the file and the fault.
Result<Thumbnail> makeThumbnail(const std::string& absolutePath, int side);

// The cache first, then makeThumbnail, storing what it made. The thumbnail
// returned is the cache size's (scaled down by the caller to what it shows).
struct Lookup {
    Thumbnail thumbnail;
    bool fromCache = false;
};
Result<Lookup> thumbnailFor(const ThumbnailCache& cache, const std::string& absolutePath, int side);

}  // namespace bv::thumbs
