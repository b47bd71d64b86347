#include "core/settings/HKPPIOptions.h"

#include <limits>

namespace bv {

HKPPIOptions::HKPPIOptions(SettingsContext ctx) : ctx_(std::move(ctx)) {
    pixels_ = ctx_.prefs->registerInt(72, "Pixels");
    unit_ = ctx_.prefs->registerInt(0, "Unit");
}

std::shared_ptr<HKPPIOptions> HKPPIOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKPPIOptions>(new HKPPIOptions(std::move(ctx), BlankTag{}));
}

void HKPPIOptions::setPixels(std::int32_t v) {
    pixels_ = v;
    ctx_.prefs->saveInt(v, "Pixels");
}

void HKPPIOptions::setUnit(std::int32_t v) {
    unit_ = v;
    ctx_.prefs->saveInt(v, "Unit");
}

std::int32_t HKPPIOptions::ppi() const {
    switch (unit_.load()) {
        case 0:
            return pixels_;
        case 1: {
            // Held at the int's ends for a value from a settings file too large for it.
            const double ppi = pixels_ * 2.54;
            if (ppi >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
                return std::numeric_limits<std::int32_t>::max();
            if (ppi <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
                return std::numeric_limits<std::int32_t>::min();
            return static_cast<std::int32_t>(ppi);
        }
        default:
            return 72;
    }
}

void HKPPIOptions::encodeWithCoder(archive::Encoder& coder) const {
    coder.encodeInt32("Pixels", pixels());
    coder.encodeInt32("Unit", unit());
}

std::shared_ptr<HKPPIOptions> HKPPIOptions::initWithCoder(archive::Decoder& coder, SettingsContext ctx) {
    auto o = blank(std::move(ctx));
    o->setPixels(coder.decodeInt32("Pixels"));
    o->setUnit(coder.decodeInt32("Unit"));
    return o;
}

std::shared_ptr<HKPPIOptions> HKPPI::options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void HKPPI::setOptions(std::shared_ptr<HKPPIOptions> options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

}  // namespace bv
