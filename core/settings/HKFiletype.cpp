/*
 * Picks the type code that an image is written in and maps it to a file extension without the dot.
 */
#include "core/settings/HKFiletype.h"

namespace bv {

HKFiletype::HKFiletype(SettingsContext ctx)
    : OptionsHolder(std::make_shared<HKFiletypeOptions>(std::move(ctx))) {}

std::int32_t HKFiletype::resolvedFileTypeForImage(const BVImage& image) const {
    // Both reads below use this one object, even if the group's options are replaced meanwhile.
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
        case kFileTypeWebP:
            return "webp";
        case kFileTypeAVIF:
            return "avif";
        case kFileTypeHEIC:
            return "heic";
        case kFileTypeJXL:
            return "jxl";
        default:
            // HKLocation adds no dot for an empty extension, so such a file keeps its bare name.
            return "";
    }
}

}  // namespace bv
