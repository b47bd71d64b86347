/*
 * Measures how many pixels an image involved and builds the failure record for one that produced
 * no result.
 */
#include "core/export/ImageExporter.h"

#include <algorithm>

namespace bv {

double imagePixels(const ImageData& data) {
    // Shrinking 4000 by 3000 to 1000 by 750 counts as 12 million pixels.
    return std::max(data.originalSize.width * data.originalSize.height,
                    data.newSize.width * data.newSize.height);
}

ImageData failedRecord(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& folder,
                       std::int32_t index, const std::string& why) {
    ImageData data;
    // A null image is accepted: path and name stay empty.
    data.originalPath = image ? image->relPath() : std::string();
    data.path = folder;
    data.name = image ? image->name() : std::string();
    data.index = index;
    data.bvimage = image;
    data.outcome = ExportOutcome::Failed;
    data.message = "Could not export " + (image ? image->path() : std::string("an image")) + ": " + why;
    return data;
}

}  // namespace bv
