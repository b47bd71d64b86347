// The file-type group: owns one HKFiletypeOptions and resolves, per image, the
// type it is written in and the extension of its output file.
//
// Thread contract: as every group, options() hands out the pointer under a
// mutex; the resolution runs on the export worker and only reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/images/BVImage.h"
#include "core/options/OptionsHolder.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/HKFiletypeOptions.h"

namespace bv {

class HKFiletype : public OptionsHolder<HKFiletypeOptions> {
public:
    explicit HKFiletype(SettingsContext ctx);

    // With conversion on, the options' type; otherwise the image's own type,
    // unless that is "other" (-1).
    std::int32_t resolvedFileTypeForImage(const BVImage& image) const;
    // "jpg", "png", "tiff", "gif", "webp", "avif", "heic", "jxl", or "" for
    // any other resolved code.
    std::string getExtensionForImage(const BVImage& image) const;
};

}  // namespace bv
