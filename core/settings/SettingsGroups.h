// One set of the five settings groups, as a document, the droplet engine, the
// command line or a test holds them.
#pragma once

#include <memory>

#include "core/naming/HKNaming.h"
#include "core/owner/DataSourceProtocol.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/HKFiletype.h"
#include "core/settings/HKLocation.h"
#include "core/settings/HKSize.h"
#include "core/settings/HKWatermark.h"

namespace bv {

struct SettingsGroups {
    std::shared_ptr<HKWatermark> watermark;
    std::shared_ptr<HKSize> size;
    std::shared_ptr<HKLocation> location;
    std::shared_ptr<HKFiletype> filetype;
    std::shared_ptr<HKNaming> naming;

    // Built in the droplet's order: watermark, size, location, file type, naming.
    static SettingsGroups create(const SettingsContext& ctx);
};

// The data source of an owner that is nothing but its groups (the command
// line's settings commands, tests): no image list, no browser.
class SettingsGroupsSource : public DataSourceProtocol {
public:
    explicit SettingsGroupsSource(SettingsGroups groups) : groups_(std::move(groups)) {}
    std::shared_ptr<HKImagesManager> imagesManager() override { return nullptr; }
    std::shared_ptr<HKWatermark> watermark() override { return groups_.watermark; }
    std::shared_ptr<HKSize> imagesSize() override { return groups_.size; }
    std::shared_ptr<HKNaming> naming() override { return groups_.naming; }
    std::shared_ptr<HKFiletype> filetype() override { return groups_.filetype; }
    std::shared_ptr<HKLocation> exportLocation() override { return groups_.location; }
    SettingsGroups& groups() { return groups_; }

private:
    SettingsGroups groups_;
};

}  // namespace bv
