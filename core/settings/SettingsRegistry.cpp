#include "core/settings/SettingsRegistry.h"

#include "core/naming/HKNaming.h"
#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKLocationOptions.h"
#include "core/settings/HKPPIOptions.h"
#include "core/settings/HKSizeOptions.h"
#include "core/settings/HKWatermarkOptions.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"

namespace bv {

archive::ClassRegistry settingsRegistry(const SettingsContext& ctx) {
    archive::ClassRegistry r;
    r.add("NSColor", &NSColorCodable::initWithCoder);
    r.add("NSFont", &NSFontCodable::initWithCoder);
    r.add("NSAttributedString", &NSAttributedStringCodable::initWithCoder);
    r.add("NSMutableAttributedString", &NSAttributedStringCodable::initWithCoder);
    r.add("HKWatermarkOptions", [ctx](archive::Decoder& d) -> archive::CodablePtr {
        return HKWatermarkOptions::initWithCoder(d, ctx);
    });
    r.add("HKSizeOptions",
          [ctx](archive::Decoder& d) -> archive::CodablePtr { return HKSizeOptions::initWithCoder(d, ctx); });
    r.add("HKPPIOptions",
          [ctx](archive::Decoder& d) -> archive::CodablePtr { return HKPPIOptions::initWithCoder(d, ctx); });
    r.add("HKLocationOptions", [ctx](archive::Decoder& d) -> archive::CodablePtr {
        return HKLocationOptions::initWithCoder(d, ctx);
    });
    r.add("HKFiletypeOptions", [ctx](archive::Decoder& d) -> archive::CodablePtr {
        return HKFiletypeOptions::initWithCoder(d, ctx);
    });
    registerNamingClasses(r, ctx);
    return r;
}

}  // namespace bv
