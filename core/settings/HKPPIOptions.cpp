/*
 * Holds a resolution number with its unit and turns the pair into whole pixels per inch. The
 * public constructor loads both from the preferences, while decoding starts from blank(), which
 * skips that load.
 */
#include "core/settings/HKPPIOptions.h"

#include <limits>

namespace bv {

const std::vector<FieldDescription>& HKPPIOptions::fieldDescriptions() {
    // The size group's resolution pair, under the same keys.
    static const std::vector<FieldDescription> fields{
        {"pixels", "Pixels", "Pixels", FieldType::Int32, std::int32_t{72}},
        {"unit", "Unit", "Unit", FieldType::Int32, std::int32_t{0}},
    };
    return fields;
}

HKPPIOptions::HKPPIOptions(SettingsContext ctx) : OptionsObject(std::move(ctx), fieldDescriptions()) {
    loadFromPreferences();
}

std::shared_ptr<HKPPIOptions> HKPPIOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKPPIOptions>(new HKPPIOptions(std::move(ctx), BlankTag{}));
}

std::int32_t HKPPIOptions::ppi() const {
    switch (unit()) {
        case 0:
            return pixels();
        case 1: {
            // Held at the int's ends for a value from a settings file too large for it.
            const double ppi = pixels() * 2.54;
            // The limits are tested before the cast because converting an out-of-range double to
            // an int is undefined. A pixels value of 1,000,000,000 gives 2,540,000,000 and so
            // returns 2,147,483,647.
            if (ppi >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
                return std::numeric_limits<std::int32_t>::max();
            if (ppi <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
                return std::numeric_limits<std::int32_t>::min();
            // The cast drops the fraction: 72 x 2.54 = 182.88 gives 182.
            return static_cast<std::int32_t>(ppi);
        }
        default:
            // An unknown unit ignores pixels altogether.
            return 72;
    }
}

std::shared_ptr<HKPPIOptions> HKPPIOptions::initWithCoder(archive::Decoder& coder, SettingsContext ctx) {
    auto o = blank(std::move(ctx));
    o->decodeFields(coder);
    return o;
}

}  // namespace bv
