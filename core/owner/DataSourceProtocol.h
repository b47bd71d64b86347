// The settings groups, the image list and the selection, as the owner hands
// them to the export run, the pipeline and the output location.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

namespace bv {

class HKImagesManager;
class HKWatermark;
class HKSize;
class HKNaming;
class HKFiletype;
class HKLocation;

// The image browser's selection, as far as the core needs it.
class HKSelection {
public:
    virtual ~HKSelection() = default;
    virtual std::set<std::int32_t> selectionIndexes() const = 0;
    // Asked after the list changed (the browser reloads its data).
    virtual void reloadData() {}
};

// The groups are shared_ptrs so that a run can keep the objects it started
// with even when the owner replaces them meanwhile.
class DataSourceProtocol {
public:
    virtual ~DataSourceProtocol() = default;
    virtual std::shared_ptr<HKImagesManager> imagesManager() = 0;
    virtual std::shared_ptr<HKWatermark> watermark() = 0;
    virtual std::shared_ptr<HKSize> imagesSize() = 0;
    virtual std::shared_ptr<HKNaming> naming() = 0;
    virtual std::shared_ptr<HKFiletype> filetype() = 0;
    virtual std::shared_ptr<HKLocation> exportLocation() = 0;
    // The browser view; null where the owner has none (droplet, command line).
    virtual HKSelection* matrix() { return nullptr; }
};

}  // namespace bv
