// The size group: owns one HKSizeOptions and computes, for a source of a given
// pixel size, the output canvas, the fit into a box and the crop region.
//
// Thread contract: the computations only read the options; an export run
// makes them on its own copy of the group, from several threads at once.
// options() and setOptions are OptionsHolder's.
#pragma once

#include <cstdint>
#include <memory>

#include "core/geometry/Geometry.h"
#include "core/options/OptionsHolder.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/HKSizeOptions.h"

namespace bv {

class HKSize : public OptionsHolder<HKSizeOptions> {
public:
    explicit HKSize(SettingsContext ctx);

    // Target size with the options' export method.
    NSSize calculateNewSizeForSize(NSSize size) const;
    // Target size with the given method: 0 Normal, 1 Stretch, 2 Box, 3 Crop,
    // 4 Mixed; any other method gives (5, 5).
    NSSize calculateNewSizeForSize(NSSize size, std::int32_t method) const;
    // The size fitted into the box; never enlarges.
    NSSize calculateNewSizeFor(NSSize size, NSSize box) const;
    // The size of the centred source region that method Crop keeps.
    NSSize getSpecialSizeForCrop(NSSize size) const;

private:
    SettingsContext ctx_;
};

}  // namespace bv
