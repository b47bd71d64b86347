// The preview export: the lowest selected image of the owner written exactly
// as an export would write it, into the user's private preview folder (when
// the location settings use a run folder), so that its window can show it.
// The preview flag keeps the original and its list entry as they are, even
// with removal of originals on.
//
// Thread contract: the owner's (UI) thread only. No worker, no progress and
// no snapshot: the pipeline reads the owner's groups and shows its alerts
// directly, and doExportImagesForPreview returns when the file is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/export/HKExport.h"
#include "core/util/Result.h"

namespace bv {

class HKPreviewExport : public HKExport {
public:
    using HKExport::HKExport;

    // One preview for the owner, on its thread: the written file's path, or
    // an empty list when nothing was selected or nothing was written.
    static std::vector<std::string> previewWithDelegation(HKOwner& owner, Options options);

    // The preview file of the owner's lowest selected image, or an empty
    // list. Only a file the pipeline placed is answered, so the caller may
    // delete what it gets.
    std::vector<std::string> doExportImagesForPreview();

    // The preview's image: the lowest position of the owner's selection, if
    // there is a list and a selection.
    static std::optional<std::int32_t> previewPosition(HKOwner& owner);
};

// A written file read back for showing: upright, 8-bit sRGB, 3 or 4 bands
// (RGB or RGBA, not premultiplied), rows top to bottom, with the resolution
// the file records.
struct PreviewPicture {
    int width = 0;
    int height = 0;
    int bands = 3;
    std::vector<std::uint8_t> pixels;  // width * bands bytes a row
    double xppi = 72.0;
    double yppi = 72.0;
};

// Decodes the whole file through the export's own loading; an Error naming
// the file and the fault otherwise.
Result<PreviewPicture> loadPreviewPicture(const std::string& path);

}  // namespace bv
