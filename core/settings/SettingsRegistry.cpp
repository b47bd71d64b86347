/*
 * Builds the table from archive class names to decoding functions that unarchiving a settings file
 * needs. The text classes decode without a context, while the options and naming classes are bound
 * to the one given, so each context needs a registry of its own.
 */
#include "core/settings/SettingsRegistry.h"

#include "core/naming/HKNaming.h"
#include "core/settings/GroupDescription.h"
#include "core/settings/HKPPIOptions.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"

namespace bv {

archive::ClassRegistry settingsRegistry(const SettingsContext& ctx) {
    archive::ClassRegistry r;
    r.add("NSColor", &NSColorCodable::initWithCoder);
    r.add("NSFont", &NSFontCodable::initWithCoder);
    r.add("NSAttributedString", &NSAttributedStringCodable::initWithCoder);
    r.add("NSMutableAttributedString", &NSAttributedStringCodable::initWithCoder);
    for (const auto& g : groupDescriptions()) {
        // The naming options come with the tokens below.
        if (g.group == SettingsGroup::Naming) continue;
        // The context and the decode function are captured by value, so the factory does not
        // depend on the caller's reference or the loop variable.
        r.add(g.className, [ctx, decode = g.decode](archive::Decoder& d) -> archive::CodablePtr {
            return decode(d, ctx);
        });
    }
    r.add("HKPPIOptions",
          [ctx](archive::Decoder& d) -> archive::CodablePtr { return HKPPIOptions::initWithCoder(d, ctx); });
    registerNamingClasses(r, ctx);
    return r;
}

}  // namespace bv
