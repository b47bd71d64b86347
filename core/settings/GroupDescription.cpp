/*
 * Lets callers handle the settings groups alike: one template fills a table entry with functions
 * that know the concrete group and options classes but speak only in OptionsObject pointers. The
 * table is built on the first call and shared by reference from then on. Lookup goes by position,
 * so the entries must stand in the order of the SettingsGroup enumerators.
 */
#include "core/settings/GroupDescription.h"

#include "core/naming/HKNaming.h"
#include "core/settings/HKFiletype.h"
#include "core/settings/HKLocation.h"
#include "core/settings/HKSize.h"
#include "core/settings/HKWatermark.h"

namespace bv {
namespace {

// Group is the behaviour class, Options its options class; get is the owner's
// accessor of the group.
template <class Group, class Options, std::shared_ptr<Group> (DataSourceProtocol::*get)()>
GroupDescription describeGroup(SettingsGroup group, const char* fileKey) {
    // None of the lambdas captures anything, which is what lets them convert to the plain function
    // pointers of GroupDescription. That is why the accessor comes in as a template argument and
    // not as a parameter.
    return {
        group,
        fileKey,
        Options::blank(SettingsContext{})->className(),
        &Options::fieldDescriptions,
        [](const SettingsContext& ctx) -> std::shared_ptr<OptionsObject> {
            return std::make_shared<Options>(ctx);
        },
        [](archive::Decoder& coder, const SettingsContext& ctx) -> std::shared_ptr<OptionsObject> {
            return Options::initWithCoder(coder, ctx);
        },
        [](DataSourceProtocol& owner) -> std::shared_ptr<OptionsObject> {
            auto g = (owner.*get)();
            return g ? g->options() : nullptr;
        },
        [](DataSourceProtocol& owner, const std::shared_ptr<OptionsObject>& options) {
            auto g = (owner.*get)();
            // Options of another class and a null pointer both give null here, so the owner's
            // group keeps what it has.
            auto typed = std::dynamic_pointer_cast<Options>(options);
            if (!g || !typed) return false;
            g->setOptions(std::move(typed));
            return true;
        },
    };
}

}  // namespace

const std::vector<GroupDescription>& groupDescriptions() {
    static const std::vector<GroupDescription> groups{
        describeGroup<HKWatermark, HKWatermarkOptions, &DataSourceProtocol::watermark>(
            SettingsGroup::Watermark, "watermark"),
        describeGroup<HKSize, HKSizeOptions, &DataSourceProtocol::imagesSize>(SettingsGroup::Size, "size"),
        describeGroup<HKLocation, HKLocationOptions, &DataSourceProtocol::exportLocation>(
            SettingsGroup::Location, "location"),
        describeGroup<HKFiletype, HKFiletypeOptions, &DataSourceProtocol::filetype>(SettingsGroup::Filetype,
                                                                                    "filetype"),
        describeGroup<HKNaming, HKNamingOptions, &DataSourceProtocol::naming>(SettingsGroup::Naming,
                                                                              "naming"),
    };
    return groups;
}

const GroupDescription& describe(SettingsGroup group) {
    // The enumerator is the index: Location is 2 and picks the third entry. The index is not
    // range-checked, so the value must be one of the enumerators.
    return groupDescriptions()[static_cast<std::size_t>(group)];
}

}  // namespace bv
