// The file-type group: owns one HKFiletypeOptions and resolves, per image, the
// type it is written in and the extension of its output file.
//
// Thread contract: as every group, options() hands out the pointer under a
// mutex; the resolution runs on the export worker and only reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/images/BVImage.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/HKFiletypeOptions.h"

namespace bv {

class HKFiletype {
public:
    explicit HKFiletype(SettingsContext ctx);

    std::shared_ptr<HKFiletypeOptions> options() const;
    void setOptions(std::shared_ptr<HKFiletypeOptions> options);

    // With conversion on, the options' type; otherwise the image's own type,
    // unless that is "other" (-1).
    std::int32_t resolvedFileTypeForImage(const BVImage& image) const;
    // "jpg", "png", "tiff", "gif", or "" for any other resolved code.
    std::string getExtensionForImage(const BVImage& image) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<HKFiletypeOptions> options_;
};

}  // namespace bv
