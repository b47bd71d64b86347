/*
 * Describes the watermark settings as a field table and builds option objects from the
 * preferences, from explicit values or from an archive. The preferences route loads the fields and
 * then runs checkValues, which replaces an empty text or colour with its table default. withValues
 * sets each field on a blank object and ends with the same check, and copy() is built on it.
 * Decoding also begins with a blank object, so the saved preferences are not loaded first.
 */
#include "core/settings/HKWatermarkOptions.h"

namespace bv {

// The order of the rows matters: checkValues uses constants such as kAtrStr as indexes into this
// table, so a row that is moved or inserted needs its constant changed to match.
const std::vector<FieldDescription>& HKWatermarkOptions::fieldDescriptions() {
    // The text and the colour have no registered default: an absent or
    // unreadable value leaves the field empty and checkValues stores the
    // default. Decoding assigns the scalars without writing their preferences.
    static const std::vector<FieldDescription> fields{
        {.name = "atrStr",
         .archiveKey = "atrStr",
         .preferenceKey = "WatermarkAtrStr",
         .type = FieldType::AttributedString,
         .defaultValue = AttributedString::plain("MyWatermark"),
         .registersDefault = false},
        {.name = "location",
         .archiveKey = "location",
         .preferenceKey = "WatermarkLocation",
         .type = FieldType::Int32,
         .defaultValue = std::int32_t{1},
         .decodeWritesPreference = false},
        {.name = "marge",
         .archiveKey = "marge",
         .preferenceKey = "WatermarkMarge",
         .type = FieldType::Float,
         .defaultValue = 0.05f,
         .decodeWritesPreference = false},
        {.name = "backgroundColor",
         .archiveKey = "backgroundColor",
         .preferenceKey = "WatermarkBackgroundColor",
         .type = FieldType::Color,
         .defaultValue = Color::white(),
         .registersDefault = false},
        {.name = "drawBackground",
         .archiveKey = "drawBackground",
         .preferenceKey = "WatermarkDrawBackground",
         .type = FieldType::Bool,
         .defaultValue = false,
         .decodeWritesPreference = false},
        {.name = "drawWatermark",
         .archiveKey = "drawWatermark",
         .preferenceKey = "WatermarkDrawWatermark",
         .type = FieldType::Bool,
         .defaultValue = false,
         .decodeWritesPreference = false},
    };
    return fields;
}

HKWatermarkOptions::HKWatermarkOptions(SettingsContext ctx)
    : OptionsObject(std::move(ctx), fieldDescriptions()) {
    // The order in which a new preferences file gets the keys.
    loadFromPreferences({kMarge, kLocation, kDrawWatermark, kDrawBackground, kBackgroundColor, kAtrStr});
    // Has to follow the load, since only then is it known whether a saved text and colour were
    // found. Run earlier, it would see both as empty and store the defaults over the saved values.
    checkValues();
}

std::shared_ptr<HKWatermarkOptions> HKWatermarkOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKWatermarkOptions>(new HKWatermarkOptions(std::move(ctx), BlankTag{}));
}

std::shared_ptr<HKWatermarkOptions> HKWatermarkOptions::withValues(SettingsContext ctx,
                                                                   const AttributedString& atrStr,
                                                                   std::int32_t location, float marge,
                                                                   const Color& backgroundColor,
                                                                   bool drawBackground, bool drawWatermark) {
    // A blank object avoids a load whose results the setters below would replace at once.
    auto o = blank(std::move(ctx));
    o->setAtrStr(atrStr);
    o->setLocation(location);
    o->setMarge(marge);
    o->setBackgroundColor(backgroundColor);
    o->setDrawBackground(drawBackground);
    o->setDrawWatermark(drawWatermark);
    // An empty text passed by the caller ends up as "MyWatermark", so the result may differ from
    // the arguments.
    o->checkValues();
    return o;
}

std::shared_ptr<HKWatermarkOptions> HKWatermarkOptions::copy() const {
    // Only the context and the six values are handed over, so observers registered on this object
    // are not carried to the copy. Copying a blank object gives the default text and a white
    // colour, as withValues fills in what is empty.
    return withValues(context(), atrStr(), location(), marge(), backgroundColor(), drawBackground(),
                      drawWatermark());
}

// A field that already has a value is left alone, so calling this again changes nothing. The
// defaults come from the table, which keeps the text and colour defined in one place. The scalars
// are not checked, as zero and false are valid values for them.
void HKWatermarkOptions::checkValues() {
    const auto& fields = fieldDescriptions();
    if (isEmpty(kAtrStr)) setValue(kAtrStr, fields[kAtrStr].defaultValue);
    if (isEmpty(kBackgroundColor)) setValue(kBackgroundColor, fields[kBackgroundColor].defaultValue);
}

std::shared_ptr<HKWatermarkOptions> HKWatermarkOptions::initWithCoder(archive::Decoder& coder,
                                                                      SettingsContext ctx) {
    // The context is moved into the new object, so ctx must not be used after this line.
    auto o = blank(std::move(ctx));
    o->decodeFields(coder);
    return o;
}

}  // namespace bv
