// The watermark settings: the styled text, its position and margin, the box
// colour and the two switches. Every value is remembered as a preference; the
// text and the colour are stored as keyed-archive data.
//
// Thread contract: as every options object (core/options/OptionsObject.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/options/OptionsObject.h"
#include "core/owner/SettingsContext.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"

namespace bv {

class HKWatermarkOptions : public OptionsObject {
public:
    enum Field : std::size_t {
        kAtrStr,
        kLocation,
        kMarge,
        kBackgroundColor,
        kDrawBackground,
        kDrawWatermark
    };
    // In archive order.
    static const std::vector<FieldDescription>& fieldDescriptions();

    // Reads the four scalar preferences (writing their defaults where missing)
    // and the text and colour data (without defaults), then checkValues.
    explicit HKWatermarkOptions(SettingsContext ctx);
    // Nothing read, text and colour empty: what decoding starts from.
    static std::shared_ptr<HKWatermarkOptions> blank(SettingsContext ctx);
    // initWithAttributedString:location:marge:backgroundColor:drawBackground:drawWatermark:
    // sets the six fields through their setters in that order, then checkValues.
    static std::shared_ptr<HKWatermarkOptions> withValues(SettingsContext ctx, const AttributedString& atrStr,
                                                          std::int32_t location, float marge,
                                                          const Color& backgroundColor, bool drawBackground,
                                                          bool drawWatermark);
    // The four scalars are assigned directly (their preferences stay as they
    // are); the text and the colour go through their setters; then checkValues.
    static std::shared_ptr<HKWatermarkOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    // A new object made with withValues from this one's values, which rewrites
    // all six preferences.
    std::shared_ptr<HKWatermarkOptions> copy() const;

    // Every setter announces its field's name.
    AttributedString atrStr() const { return get<AttributedString>(kAtrStr); }
    void setAtrStr(const AttributedString& s) { setValue(kAtrStr, s); }
    std::int32_t location() const { return get<std::int32_t>(kLocation); }
    void setLocation(std::int32_t v) { setValue(kLocation, v); }
    float marge() const { return get<float>(kMarge); }
    void setMarge(float v) { setValue(kMarge, v); }
    // White when empty (only a blank object is ever empty).
    Color backgroundColor() const { return color(kBackgroundColor); }
    void setBackgroundColor(const Color& c) { setValue(kBackgroundColor, c); }
    bool drawBackground() const { return get<bool>(kDrawBackground); }
    void setDrawBackground(bool v) { setValue(kDrawBackground, v); }
    bool drawWatermark() const { return get<bool>(kDrawWatermark); }
    void setDrawWatermark(bool v) { setValue(kDrawWatermark, v); }

    // Fills an empty text with "MyWatermark" and an empty colour with white,
    // each through its setter.
    void checkValues() override;

    std::string className() const override { return "HKWatermarkOptions"; }

private:
    struct BlankTag {};
    HKWatermarkOptions(SettingsContext ctx, BlankTag) : OptionsObject(std::move(ctx), fieldDescriptions()) {}
};

}  // namespace bv
