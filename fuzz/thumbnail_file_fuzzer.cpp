// Cache files of the shared thumbnail folder, read as a lookup reads them:
// the PNG's chunks and texts, then the pixels when the texts name the file.
// Every program of the user writes into that folder, so any bytes must give
// a thumbnail or nothing, never a crash, a read out of bounds or an
// allocation beyond the limits. Texts read must write back and read again
// unchanged, before the ones already there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/thumbnails/PngText.h"
#include "core/thumbnails/ThumbnailFile.h"

namespace {

using namespace bv::thumbs;

void rewriteTexts(std::span<const std::uint8_t> bytes, const PngTextInfo& info) {
    auto written = withPngTexts(bytes, info.texts);
    if (!written) std::abort();
    auto again = readPngText(*written);
    if (!again || again->width != info.width || again->height != info.height) std::abort();
    for (std::size_t i = 0; i < info.texts.size() && i < again->texts.size(); ++i)
        if (again->texts[i].keyword != info.texts[i].keyword || again->texts[i].text != info.texts[i].text)
            std::abort();
}

void lookUp(std::span<const std::uint8_t> bytes, const PngTextInfo& info) {
    const std::string* uri = findPngText(info, "Thumb::URI");
    const std::string* mtime = findPngText(info, "Thumb::MTime");
    if (!uri || !mtime) return;
    const auto seconds = parseThumbMTime(*mtime);
    if (!seconds) return;
    constexpr int kSide = 256;
    auto thumbnail = decodeThumbnailFile(bytes, *uri, *seconds, kSide);
    if (!thumbnail) return;
    if (thumbnail->width < 1 || thumbnail->height < 1 || thumbnail->width > kSide || thumbnail->height > kSide ||
        thumbnail->rgba.size() != std::size_t(thumbnail->width) * std::size_t(thumbnail->height) * 4)
        std::abort();
    // Another file's thumbnail, or one of another time, is never taken.
    if (decodeThumbnailFile(bytes, *uri + "x", *seconds, kSide) || decodeThumbnailFile(bytes, *uri, *seconds + 1, kSide))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto info = readPngText(bytes);
    if (!info) return 0;
    if (info->width < 1 || info->height < 1 || info->texts.size() > kMaxPngTexts) std::abort();
    for (const auto& entry : info->texts)
        if (entry.keyword.empty() || entry.keyword.size() > 79 || entry.text.size() > kMaxPngTextBytes) std::abort();
    rewriteTexts(bytes, *info);
    lookUp(bytes, *info);
    return 0;
}
