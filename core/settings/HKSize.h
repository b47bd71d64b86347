// The size group: owns one HKSizeOptions and computes, for a source of a given
// pixel size, the output canvas, the fit into a box and the crop region.
//
// Thread contract: the computations run on the export worker and only read
// the options; options() hands out the pointer under a mutex, so a worker that
// took it keeps a consistent object while the UI thread replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/geometry/Geometry.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/HKSizeOptions.h"

namespace bv {

class HKSize {
public:
    explicit HKSize(SettingsContext ctx);

    std::shared_ptr<HKSizeOptions> options() const;
    void setOptions(std::shared_ptr<HKSizeOptions> options);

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
    mutable std::mutex mutex_;
    std::shared_ptr<HKSizeOptions> options_;
};

}  // namespace bv
