// The size settings: limits, percentage, export method, box colour and margin,
// and the output resolution. Every value is remembered as a preference.
//
// Thread contract: as every options object (core/options/OptionsObject.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/geometry/Geometry.h"
#include "core/options/OptionsObject.h"
#include "core/owner/SettingsContext.h"
#include "core/text/Color.h"

namespace bv {

class HKSizeOptions : public OptionsObject {
public:
    enum Field : std::size_t {
        kConstrainToWidth,
        kConstrainToHeight,
        kConstrainToPercent,
        kWidth,
        kHeight,
        kPercent,
        kExportMethod,
        kBoxHasBGColor,
        kBgColor,
        kBoxMarge,
        kPixels,
        kUnit,
    };
    // In archive order. The droplet has no "Pixels" or "Unit".
    static const std::vector<FieldDescription>& fieldDescriptions();

    // Reads every field from the preferences, writing the defaults first where
    // a key is missing. The droplet has no "Pixels" or "Unit".
    explicit HKSizeOptions(SettingsContext ctx);
    // All fields zero, no preferences read: what decoding starts from.
    static std::shared_ptr<HKSizeOptions> blank(SettingsContext ctx);
    // Sets every decoded field through its setter, so decoding rewrites the
    // preferences. A nested colour that is not a colour archive fails the decode.
    static std::shared_ptr<HKSizeOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    // Every setter announces its field's name.
    bool constrainToWidth() const { return get<bool>(kConstrainToWidth); }
    void setConstrainToWidth(bool v) { setValue(kConstrainToWidth, v); }
    bool constrainToHeight() const { return get<bool>(kConstrainToHeight); }
    void setConstrainToHeight(bool v) { setValue(kConstrainToHeight, v); }
    bool constrainToPercent() const { return get<bool>(kConstrainToPercent); }
    void setConstrainToPercent(bool v) { setValue(kConstrainToPercent, v); }
    float width() const { return get<float>(kWidth); }
    void setWidth(float v) { setValue(kWidth, v); }
    float height() const { return get<float>(kHeight); }
    void setHeight(float v) { setValue(kHeight, v); }
    // The percentage on a 0 to 100 scale; stored (and archived) as a fraction.
    float percent() const { return percentFraction() * 100.0f; }
    void setPercent(float v) { setValue(kPercent, v / 100.0f); }
    // The fraction as stored.
    float percentFraction() const { return get<float>(kPercent); }
    std::int32_t exportMethod() const { return get<std::int32_t>(kExportMethod); }
    void setExportMethod(std::int32_t v) { setValue(kExportMethod, v); }
    bool boxHasBGColor() const { return get<bool>(kBoxHasBGColor); }
    void setBoxHasBGColor(bool v) { setValue(kBoxHasBGColor, v); }
    Color bgColor() const { return color(kBgColor); }
    void setBgColor(const Color& c) { setValue(kBgColor, c); }
    std::int32_t boxMarge() const { return get<std::int32_t>(kBoxMarge); }
    void setBoxMarge(std::int32_t v) { setValue(kBoxMarge, v); }
    // The resolution pair. The droplet has none: there these are never read,
    // written or archived, and ppi() is 72.
    std::int32_t pixels() const { return get<std::int32_t>(kPixels); }
    void setPixels(std::int32_t v) { setValue(kPixels, v); }
    std::int32_t unit() const { return get<std::int32_t>(kUnit); }
    void setUnit(std::int32_t v) { setValue(kUnit, v); }

    // The raw values as entered, not converted.
    NSSize size() const { return {width(), height()}; }
    // Output resolution in pixels per inch.
    float ppi() const;
    // Entered values in pixels, by the application-wide display unit "unit",
    // read on every call.
    float pixelsWidth() const;
    float pixelsHeight() const;
    std::int32_t pixelsMarge() const;

    std::string description() const { return ""; }

    std::string className() const override { return "HKSizeOptions"; }

private:
    struct BlankTag {};
    HKSizeOptions(SettingsContext ctx, BlankTag);
    float toPixels(float value) const;
};

}  // namespace bv
