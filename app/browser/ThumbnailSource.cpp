#include "app/browser/ThumbnailSource.h"

#include "core/export/DecodeGate.h"
#include "core/render/VipsRuntime.h"
#include "core/thumbnails/Thumbnails.h"

namespace bv::app {
namespace {

// What the thumbnails of every window may decode at once. A progressive
// photograph holds the coefficients of its whole image while it is read
// (tens of MB, however small the thumbnail), so a few at once would take
// more than everything else the window holds; baseline JPEGs, which stream,
// still go side by side. A decode larger than this runs alone.
constexpr std::uint64_t kThumbnailDecodeCeiling = std::uint64_t{64} << 20;

std::shared_ptr<DecodeGate> thumbnailGate() {
    static const auto gate = std::make_shared<DecodeGate>(kThumbnailDecodeCeiling);
    return gate;
}

}  // namespace

ThumbnailSource coreThumbnailSource(std::shared_ptr<const thumbs::ThumbnailCache> cache) {
    if (!cache) cache = std::make_shared<const thumbs::ThumbnailCache>();
    return [cache](const std::string& path, int side) -> LoadedThumbnail {
        // Each thumbnail leaves nothing of libvips behind on the worker.
        VipsThreadScope scope;
        auto made = [&] {
            DecodeAdmission admission(thumbnailGate());
            return thumbs::thumbnailFor(*cache, path, side);
        }();
        // The decoder's large buffers go back to the system at once: freed
        // memory kept in the allocator's arenas would otherwise stay with
        // the program for as long as it runs.
        if (made.ok() && !made.value().fromCache) returnFreedMemory();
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
