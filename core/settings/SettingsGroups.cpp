/*
 * Builds a new object for each of the five groups from one context, in separate statements so that
 * their order is fixed.
 */
#include "core/settings/SettingsGroups.h"

namespace bv {

SettingsGroups SettingsGroups::create(const SettingsContext& ctx) {
    SettingsGroups g;
    g.watermark = std::make_shared<HKWatermark>(ctx);
    g.size = std::make_shared<HKSize>(ctx);
    g.location = std::make_shared<HKLocation>(ctx);
    g.filetype = std::make_shared<HKFiletype>(ctx);
    g.naming = std::make_shared<HKNaming>(ctx);
    return g;
}

}  // namespace bv
