// The watermark group: owns one HKWatermarkOptions and computes where the text
// goes on an image. WatermarkDrawing.h draws it through core/render.
//
// Thread contract: placement runs on the export worker and only reads the
// options; options() hands out the pointer under a mutex.
#pragma once

#include <memory>
#include <mutex>

#include "core/geometry/Geometry.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/HKWatermarkOptions.h"

namespace bv {

class HKWatermark {
public:
    explicit HKWatermark(SettingsContext ctx);
    // initWithOptions:
    HKWatermark(SettingsContext ctx, std::shared_ptr<HKWatermarkOptions> options);

    std::shared_ptr<HKWatermarkOptions> options() const;
    void setOptions(std::shared_ptr<HKWatermarkOptions> options);

    // Where the text goes on an image of that size: (x, y) is the lower-left
    // corner of the text's natural size, y up.
    NSRect getLoctationOfWatermark(NSSize image) const;
    // The same placement for a text of the given size.
    NSRect getLoctationOfWatermark(NSSize image, NSSize text) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<HKWatermarkOptions> options_;
};

}  // namespace bv
