// A stand-alone resolution pair sharing the size group's preferences
// ("Pixels", "Unit") and archive keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/options/OptionsHolder.h"
#include "core/options/OptionsObject.h"
#include "core/owner/SettingsContext.h"

namespace bv {

class HKPPIOptions : public OptionsObject {
public:
    enum Field : std::size_t { kPixels, kUnit };
    static const std::vector<FieldDescription>& fieldDescriptions();

    explicit HKPPIOptions(SettingsContext ctx);
    static std::shared_ptr<HKPPIOptions> blank(SettingsContext ctx);
    static std::shared_ptr<HKPPIOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    std::int32_t pixels() const { return get<std::int32_t>(kPixels); }
    void setPixels(std::int32_t v) { setValue(kPixels, v); }
    std::int32_t unit() const { return get<std::int32_t>(kUnit); }
    void setUnit(std::int32_t v) { setValue(kUnit, v); }
    // Whole pixels per inch: pixels; pixels x 2.54 truncated; or 72.
    std::int32_t ppi() const;

    std::string className() const override { return "HKPPIOptions"; }

private:
    struct BlankTag {};
    HKPPIOptions(SettingsContext ctx, BlankTag) : OptionsObject(std::move(ctx), fieldDescriptions()) {}
};

class HKPPI : public OptionsHolder<HKPPIOptions> {
public:
    explicit HKPPI(SettingsContext ctx) : OptionsHolder(std::make_shared<HKPPIOptions>(std::move(ctx))) {}
};

}  // namespace bv
