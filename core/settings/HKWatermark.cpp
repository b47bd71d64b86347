#include "core/settings/HKWatermark.h"

#include "core/render/TextLayout.h"

namespace bv {

HKWatermark::HKWatermark(SettingsContext ctx)
    : OptionsHolder(std::make_shared<HKWatermarkOptions>(std::move(ctx))) {}

HKWatermark::HKWatermark(SettingsContext, std::shared_ptr<HKWatermarkOptions> options)
    : OptionsHolder(std::move(options)) {}

NSRect HKWatermark::getLoctationOfWatermark(NSSize image) const {
    return getLoctationOfWatermark(image, naturalSizeOfAttributedString(options()->atrStr()));
}

// Position codes read row by row from the top-left corner. The margin is a
// fraction of the image, not a number of pixels; centred axes ignore it.
NSRect HKWatermark::getLoctationOfWatermark(NSSize image, NSSize text) const {
    const auto o = options();
    const double m = o->marge();
    const double W = image.width, H = image.height;
    const double sw = text.width, sh = text.height;
    const std::int32_t loc = o->location();

    double x = 0.0, y = 0.0;
    if (loc >= 0 && loc <= 8) {
        switch (loc % 3) {
            case 0:
                x = m * W;
                break;
            case 1:
                x = (W - sw) * 0.5;
                break;
            case 2:
                x = W - m * W - sw;
                break;
        }
        switch (loc / 3) {
            case 0:
                y = H - m * H - sh;
                break;
            case 1:
                y = (H - sh) * 0.5;
                break;
            case 2:
                y = m * H;
                break;
        }
    }
    return {x, y, sw, sh};
}

}  // namespace bv
