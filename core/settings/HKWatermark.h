// The watermark group: owns one HKWatermarkOptions and computes where the text
// goes on an image. WatermarkDrawing.h draws it through core/render.
//
// Thread contract: placement runs on the export worker and only reads the
// options; options() and setOptions are OptionsHolder's.
#pragma once

#include <memory>

#include "core/geometry/Geometry.h"
#include "core/options/OptionsHolder.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/HKWatermarkOptions.h"

namespace bv {

class HKWatermark : public OptionsHolder<HKWatermarkOptions> {
public:
    explicit HKWatermark(SettingsContext ctx);
    // initWithOptions:
    HKWatermark(SettingsContext ctx, std::shared_ptr<HKWatermarkOptions> options);

    // Where the text goes on an image of that size: (x, y) is the lower-left
    // corner of the text's natural size, y up.
    NSRect getLoctationOfWatermark(NSSize image) const;
    // The same placement for a text of the given size.
    NSRect getLoctationOfWatermark(NSSize image, NSSize text) const;
};

}  // namespace bv
