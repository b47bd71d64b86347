#include "core/export/ProfileProbe.h"

#include <vips/vips.h>

#include <map>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

namespace bv {

namespace {

// Colours that tell whether a profile's transform into sRGB moves any of
// them: every level of each primary alone and of grey, and a grid of 65
// levels per channel for the mixtures.
const vips::VImage& probeColours() {
    static const vips::VImage probe = [] {
        std::vector<unsigned char> rgb;
        auto add = [&](int r, int g, int b) {
            rgb.push_back(static_cast<unsigned char>(r));
            rgb.push_back(static_cast<unsigned char>(g));
            rgb.push_back(static_cast<unsigned char>(b));
        };
        for (int v = 0; v < 256; ++v) {
            add(v, 0, 0);
            add(0, v, 0);
            add(0, 0, v);
            add(v, v, v);
        }
        std::vector<int> levels;
        for (int v = 0; v < 256; v += 4) levels.push_back(v);
        levels.push_back(255);
        for (int r : levels)
            for (int g : levels)
                for (int b : levels) add(r, g, b);
        const int width = 1024;
        const int pixels = static_cast<int>(rgb.size() / 3);
        const int height = (pixels + width - 1) / width;
        rgb.resize(static_cast<std::size_t>(width) * height * 3, 0);
        VipsImage* copied =
            vips_image_new_from_memory_copy(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
        if (copied == nullptr) throw vips::VError();
        return vips::VImage(copied).copy(
            vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    }();
    return probe;
}

}  // namespace

bool profileKeepsColours(const vips::VImage& image, RenderingIntent intent) {
    if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR) return false;
    size_t length = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &length);
    if (data == nullptr || length == 0) return false;
    // Profiles run to hundreds of kilobytes: the answers are kept by digest.
    const std::tuple<int, std::size_t, std::size_t> key{
        static_cast<int>(intent), length,
        std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), length))};
    static std::mutex mutex;
    static std::map<std::tuple<int, std::size_t, std::size_t>, bool> answers;
    {
        std::lock_guard lock(mutex);
        if (auto it = answers.find(key); it != answers.end()) return it->second;
    }
    bool keeps = false;
    try {
        vips::VImage probe = probeColours().copy();
        vips_image_set_blob_copy(probe.get_image(), VIPS_META_ICC_NAME, data, length);
        vips::VImage moved = toSRGBThroughProfile(probe, intent);
        if (moved.bands() == 3 && moved.format() == VIPS_FORMAT_UCHAR) {
            vips::VImage moves = (moved - probeColours()).abs();
            // With no move above one level, the average is the share of
            // channel values moved at all.
            keeps = moves.max() <= 1.0 && moves.avg() <= 0.01;
        }
    } catch (const vips::VError&) {
        // Not understood by lcms: not taken for sRGB.
    }
    std::lock_guard lock(mutex);
    if (answers.size() >= 64) answers.clear();
    answers.emplace(key, keeps);
    return keeps;
}

}  // namespace bv
