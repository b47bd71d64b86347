#include "core/thumbnails/ThumbnailFile.h"

#include <limits>

#include <png.h>
#include <vips/vips8>

#include "core/render/VipsRuntime.h"
#include "core/thumbnails/PngText.h"

namespace bv::thumbs {

namespace {

// Measured on 256-pixel thumbnails of photographs: deflate's first level
// after the "sub" filter costs half the time of the library's defaults and
// gives files a quarter smaller; higher levels gain a few per cent for twice
// the time. Storing is a tenth of making a thumbnail at most.
constexpr int kPngCompression = 1;
constexpr VipsForeignPngFilter kPngFilter = VIPS_FOREIGN_PNG_FILTER_SUB;

bool opaque(const Thumbnail& t) {
    for (std::size_t i = 3; i < t.rgba.size(); i += 4)
        if (t.rgba[i] != 255) return false;
    return true;
}

bool pixelsMatch(const Thumbnail& t) {
    return t.width > 0 && t.height > 0 && t.rgba.size() == std::size_t(t.width) * std::size_t(t.height) * 4;
}

}  // namespace

std::optional<std::int64_t> parseThumbMTime(const std::string& text) {
    std::size_t i = 0;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == 0) return std::nullopt;
    if (i < text.size()) {
        if (text[i] != '.') return std::nullopt;
        for (++i; i < text.size(); ++i)
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    return value;
}

Result<std::vector<std::uint8_t>> encodeThumbnailFile(const Thumbnail& thumbnail,
                                                      const ThumbnailStamp& stamp) {
    if (!pixelsMatch(thumbnail)) return Error{"the thumbnail's pixels do not match its size"};
    startVips();
    VipsWork work;
    std::vector<std::uint8_t> png;
    try {
        vips::VImage image =
            vips::VImage::new_from_memory(const_cast<std::uint8_t*>(thumbnail.rgba.data()),
                                          thumbnail.rgba.size(), thumbnail.width, thumbnail.height, 4,
                                          VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        // Without an alpha channel that says nothing: a quarter less to encode.
        if (opaque(thumbnail)) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
        VipsBlob* blob = image.pngsave_buffer(
            vips::VImage::option()->set("compression", kPngCompression)->set("filter", int(kPngFilter)));
        std::size_t size = 0;
        const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
        png.assign(data, data + size);
        vips_area_unref(VIPS_AREA(blob));
    } catch (const vips::VError&) {
        return Error{"the PNG encoder failed"};
    }
    std::vector<PngTextEntry> texts{{"Thumb::URI", stamp.uri}, {"Thumb::MTime", std::to_string(stamp.mtime)}};
    if (stamp.fileSize >= 0) texts.push_back({"Thumb::Size", std::to_string(stamp.fileSize)});
    if (thumbnail.sourceWidth > 0 && thumbnail.sourceHeight > 0) {
        texts.push_back({"Thumb::Image::Width", std::to_string(thumbnail.sourceWidth)});
        texts.push_back({"Thumb::Image::Height", std::to_string(thumbnail.sourceHeight)});
    }
    texts.push_back({"Software", "Brevato"});
    return withPngTexts(png, texts);
}

std::optional<Thumbnail> decodeThumbnailFile(std::span<const std::uint8_t> png, const std::string& uri,
                                             std::int64_t mtime, int maxSide) {
    auto info = readPngText(png);
    if (!info) return std::nullopt;
    const std::string* storedUri = findPngText(*info, "Thumb::URI");
    const std::string* storedMTime = findPngText(*info, "Thumb::MTime");
    if (!storedUri || *storedUri != uri || !storedMTime) return std::nullopt;
    if (parseThumbMTime(*storedMTime) != mtime) return std::nullopt;
    // The header decides before a pixel is decoded.
    if (info->width > maxSide || info->height > maxSide) return std::nullopt;

    // libpng's own reader straight to 8-bit sRGB RGBA, whatever the file's
    // colour type and depth: a thumbnail is decoded in a few hundred
    // microseconds, where a libvips pipeline's start and its threads' wake-ups
    // cost more than the pixels, and serialise a browser's threads.
    Thumbnail thumbnail;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    if (int(image.width) != info->width || int(image.height) != info->height) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    thumbnail.width = info->width;
    thumbnail.height = info->height;
    thumbnail.rgba.resize(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, thumbnail.rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!read) return std::nullopt;
    if (!pixelsMatch(thumbnail)) return std::nullopt;
    auto dimension = [&](const char* key) {
        const std::string* text = findPngText(*info, key);
        auto value = text ? parseThumbMTime(*text) : std::nullopt;
        return value && *value <= std::numeric_limits<int>::max() && text->find('.') == std::string::npos
                   ? int(*value)
                   : 0;
    };
    thumbnail.sourceWidth = dimension("Thumb::Image::Width");
    thumbnail.sourceHeight = dimension("Thumb::Image::Height");
    if (thumbnail.sourceWidth == 0 || thumbnail.sourceHeight == 0)
        thumbnail.sourceWidth = thumbnail.sourceHeight = 0;
    return thumbnail;
}

}  // namespace bv::thumbs
