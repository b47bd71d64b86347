// Where the browser's thumbnails come from: a function from a file and the
// longest side wanted to an image, or to the fault that kept it from being
// made. The real one goes through the core (the shared freedesktop cache, or
// the export's own loading); tests hand in their own.
//
// Thread contract: a source is called on the loader's worker threads, several
// at once; it must be safe to call from any thread.
#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <string>

namespace bv::thumbs {
class ThumbnailCache;
}

namespace bv::app {

struct LoadedThumbnail {
    QImage image;       // null when the file could not be read
    std::string error;  // why, when it could not
};

using ThumbnailSource = std::function<LoadedThumbnail(const std::string& absolutePath, int side)>;

// Thumbnails through thumbs::thumbnailFor over the given cache (the user's
// own when null), as premultiplied ARGB32 ready to draw.
ThumbnailSource coreThumbnailSource(std::shared_ptr<const thumbs::ThumbnailCache> cache = nullptr);

}  // namespace bv::app
