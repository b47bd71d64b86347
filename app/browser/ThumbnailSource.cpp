#include "app/browser/ThumbnailSource.h"

#include "core/render/VipsRuntime.h"
#include "core/thumbnails/Thumbnails.h"

namespace bv::app {

ThumbnailSource coreThumbnailSource(std::shared_ptr<const thumbs::ThumbnailCache> cache) {
    if (!cache) cache = std::make_shared<const thumbs::ThumbnailCache>();
    return [cache](const std::string& path, int side) -> LoadedThumbnail {
        // Each thumbnail leaves nothing of libvips behind on the worker.
        VipsThreadScope scope;
        auto made = thumbs::thumbnailFor(*cache, path, side);
        if (!made.ok()) return {QImage(), made.error()};
        const thumbs::Thumbnail& t = made.value().thumbnail;
        if (t.width <= 0 || t.height <= 0 ||
            t.rgba.size() < static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 4)
            return {QImage(), "the thumbnail came back empty"};
        const QImage straight(t.rgba.data(), t.width, t.height, t.width * 4, QImage::Format_RGBA8888);
        // Premultiplied is what the painter draws without converting; the
        // conversion also copies the pixels out of the Thumbnail.
        return {straight.convertToFormat(QImage::Format_ARGB32_Premultiplied), {}};
    };
}

}  // namespace bv::app
