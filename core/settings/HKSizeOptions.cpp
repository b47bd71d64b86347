/*
 * Describes the size settings as a field table and converts the entered limits and margin to
 * pixels. An object is either loaded from the preferences or decoded into a blank one. The pixel
 * getters read the application's display unit on each call and combine it with ppi(), which comes
 * from this object's own resolution pair. The droplet bypasses both: its values count as pixels
 * already and its resolution is fixed.
 */
#include "core/settings/HKSizeOptions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bv {
namespace {

// Truncated toward zero; a margin from a settings file too large for an int
// is held at the int's ends rather than left to an undefined conversion.
std::int32_t truncated(double v) {
    // NaN has to be caught first: it compares false with both limits, so clamp would pass it on to
    // the cast.
    if (std::isnan(v)) return 0;
    // A double holds both int limits exactly, so a clamped value fits the cast.
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(std::clamp(v, lo, hi)));
}

}  // namespace

const std::vector<FieldDescription>& HKSizeOptions::fieldDescriptions() {
    // The archive and preference keys identify saved values, so renaming one cuts off existing
    // settings. They need not match the field name: bgColor is saved as ExportInBoxBGColor. The
    // percent default is the fraction 0.75, which percent() reports as 75.
    static const std::vector<FieldDescription> fields{
        {"constrainToWidth", "constrainToWidth", "ConstrainWidth", FieldType::Bool, true},
        {"constrainToHeight", "constrainToHeight", "ConstrainHeight", FieldType::Bool, true},
        {"constrainToPercent", "constrainToPercent", "ConstrainPercent", FieldType::Bool, false},
        {"width", "width", "Width", FieldType::Float, 1024.0f},
        {"height", "height", "Height", FieldType::Float, 768.0f},
        {.name = "percent",
         .archiveKey = "percent",
         .preferenceKey = "Percent",
         .type = FieldType::Float,
         .defaultValue = 0.75f,
         .displayScale = 100.0f},
        {"exportMethod", "exportMethod", "ExportMethod", FieldType::Int32, std::int32_t{0}},
        {"boxHasBGColor", "boxHasBGColor", "BoxHasBGColor", FieldType::Bool, false},
        {"bgColor", "bgColor", "ExportInBoxBGColor", FieldType::Color, Color::white()},
        {"boxMarge", "boxMarge", "BoxMarge", FieldType::Int32, std::int32_t{10}},
        {.name = "pixels",
         .archiveKey = "Pixels",
         .preferenceKey = "Pixels",
         .type = FieldType::Int32,
         .defaultValue = std::int32_t{72},
         .inDroplet = false},
        {.name = "unit",
         .archiveKey = "Unit",
         .preferenceKey = "Unit",
         .type = FieldType::Int32,
         .defaultValue = std::int32_t{0},
         .inDroplet = false},
    };
    return fields;
}

HKSizeOptions::HKSizeOptions(SettingsContext ctx, BlankTag)
    : OptionsObject(std::move(ctx), fieldDescriptions()) {}

std::shared_ptr<HKSizeOptions> HKSizeOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKSizeOptions>(new HKSizeOptions(std::move(ctx), BlankTag{}));
}

HKSizeOptions::HKSizeOptions(SettingsContext ctx) : OptionsObject(std::move(ctx), fieldDescriptions()) {
    loadFromPreferences();
}

std::shared_ptr<HKSizeOptions> HKSizeOptions::initWithCoder(archive::Decoder& coder, SettingsContext ctx) {
    // Starting blank keeps the saved preferences from being loaded before the archive's values.
    auto o = blank(std::move(ctx));
    o->decodeFields(coder);
    return o;
}

float HKSizeOptions::ppi() const {
    if (context().isDroplet()) return 72.0f;
    switch (unit()) {
        case 0:
            return static_cast<float>(pixels());
        case 1:
            // The fraction is kept here: 72 per centimetre gives about 182.88, where
            // HKPPIOptions::ppi() returns 182.
            return static_cast<float>(pixels() * 2.54);
        default:
            return 72.0f;
    }
}

// Display unit to pixels: inches multiply by the resolution in single
// precision; centimetres then divide by 2.54 in double precision.
float HKSizeOptions::toPixels(float value) const {
    if (context().isDroplet()) return value;
    // This lowercase "unit" is the display unit of the entered lengths. It is separate from
    // unit(), stored under "Unit", which says how the resolution is expressed and is used inside
    // ppi().
    switch (context().prefs->intForKey("unit")) {
        case 1:
            return ppi() * value;
        case 2:
            // At 72 pixels per inch, a width of 10 centimetres gives 720 / 2.54, about 283.46
            // pixels.
            return static_cast<float>(static_cast<double>(ppi() * value) / 2.54);
        default:
            return value;
    }
}

// The result follows the current display unit, so the same stored width of 10 is 10 pixels by
// default but 720 when read as inches at 72 pixels per inch.
float HKSizeOptions::pixelsWidth() const { return toPixels(width()); }
float HKSizeOptions::pixelsHeight() const { return toPixels(height()); }

std::int32_t HKSizeOptions::pixelsMarge() const {
    const std::int32_t marge = boxMarge();
    if (context().isDroplet()) return marge;
    switch (context().prefs->intForKey("unit")) {
        case 1:
            return truncated(static_cast<float>(marge) * ppi());
        case 2:
            // Margins end as whole pixels: 10 centimetres at 72 pixels per inch is about 283.46
            // and becomes 283.
            return truncated(static_cast<double>(static_cast<float>(marge) * ppi()) / 2.54);
        default:
            // Already in pixels, so the int is returned without passing through a float.
            return marge;
    }
}

}  // namespace bv
