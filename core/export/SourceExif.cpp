/*
 * Gets the raw EXIF block of a decoded image, or of a file by opening it first; a missing block
 * and an unreadable file both give nullopt.
 */
#include "core/export/SourceExif.h"

#include <vips/vips.h>

#include "core/export/SourceOrigin.h"
#include "core/render/VipsRuntime.h"

namespace bv {

std::optional<std::string> exifOf(const vips::VImage& image) {
    // Checked first, because get_blob throws when the field is absent.
    if (image.get_typeof(VIPS_META_EXIF_NAME) == 0) return std::nullopt;
    size_t length = 0;
    const void* data = image.get_blob(VIPS_META_EXIF_NAME, &length);
    if (data == nullptr || length == 0) return std::nullopt;
    // Copied by length: the block may contain zero bytes, and its memory belongs to the image.
    return std::string(static_cast<const char*>(data), length);
}

std::optional<std::string> readExifBlock(const std::string& path) {
    startVips();
    VipsWork work;
    auto origin = sourcefile::openOrigin(path);
    if (!origin) return std::nullopt;
    try {
        return exifOf(sourcefile::decode(*origin, VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

}  // namespace bv
