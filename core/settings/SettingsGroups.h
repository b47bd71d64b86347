// One set of the five settings groups, as a document, the droplet engine, the
// command line or a test holds them.
//
// Thread contract: an owner's groups are used on the owner's thread only. An
// export run works on a copy made there when it starts; its threads only read
// that copy.
#pragma once

#include <memory>
#include <utility>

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

// The DataSourceProtocol accessors of an owner built over one set of groups:
// the five groups, and an image list (none until one is set). Base is
// DataSourceProtocol or an interface derived from it (HKOwner); an owner whose
// list or browser works otherwise overrides imagesManager() or matrix().
template <class Base>
class GroupsDataSource : public Base {
public:
    GroupsDataSource() = default;
    explicit GroupsDataSource(SettingsGroups groups) : groups_(std::move(groups)) {}

    SettingsGroups& groups() { return groups_; }
    const SettingsGroups& groups() const { return groups_; }
    void setImagesManager(std::shared_ptr<HKImagesManager> list) { list_ = std::move(list); }

    std::shared_ptr<HKImagesManager> imagesManager() override { return list_; }
    std::shared_ptr<HKWatermark> watermark() override { return groups_.watermark; }
    std::shared_ptr<HKSize> imagesSize() override { return groups_.size; }
    std::shared_ptr<HKNaming> naming() override { return groups_.naming; }
    std::shared_ptr<HKFiletype> filetype() override { return groups_.filetype; }
    std::shared_ptr<HKLocation> exportLocation() override { return groups_.location; }

protected:
    SettingsGroups groups_;
    std::shared_ptr<HKImagesManager> list_;
};

// The data source of an owner that is nothing but its groups (the command
// line's settings commands, tests): no image list, no browser.
class SettingsGroupsSource : public GroupsDataSource<DataSourceProtocol> {
public:
    explicit SettingsGroupsSource(SettingsGroups groups) : GroupsDataSource(std::move(groups)) {}
};

}  // namespace bv
