#include "core/settings/HKFiletype.h"

namespace bv {

HKFiletype::HKFiletype(SettingsContext ctx) : options_(std::make_shared<HKFiletypeOptions>(std::move(ctx))) {}

std::shared_ptr<HKFiletypeOptions> HKFiletype::options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void HKFiletype::setOptions(std::shared_ptr<HKFiletypeOptions> options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

std::int32_t HKFiletype::resolvedFileTypeForImage(const BVImage& image) const {
    const auto o = options();
    if (o->convertImage() || image.fileType() == kFileTypeOther) return o->fileType();
    return image.fileType();
}

std::string HKFiletype::getExtensionForImage(const BVImage& image) const {
    switch (resolvedFileTypeForImage(image)) {
        case kFileTypeJPEG:
            return "jpg";
        case kFileTypePNG:
            return "png";
        case kFileTypeTIFF:
            return "tiff";
        case kFileTypeGIF:
            return "gif";
        default:
            return "";
    }
}

}  // namespace bv
