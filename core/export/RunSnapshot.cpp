/*
 * Copies settings by turning the owner's groups into a dictionary and loading that into newly
 * created groups, then looks at the load report. A group the report does not list as applied gets
 * its options straight from the owner.
 */
#include "core/export/RunSnapshot.h"

#include <algorithm>

#include "core/settings/SettingsFile.h"

namespace bv {

SettingsGroups snapshotGroups(DataSourceProtocol& owner, const SettingsContext& program) {
    // Without program preferences the copy starts from an empty dictionary.
    SettingsContext ctx{Preferences::inMemory(program.prefs ? program.prefs->snapshot() : plist::Dict{}),
                        program.flavour};
    SettingsGroups copy = SettingsGroups::create(ctx);
    SettingsGroupsSource target(copy);
    plist::Dict dict = generateDictWithSettings(owner);
    auto report = loadSettingsFromDict(target, dict, ctx);
    // A load that fails as a whole counts as nothing copied, so all five groups then take the
    // direct route below.
    auto copied = [&](SettingsGroup g) {
        if (!report.ok()) return false;
        const auto& applied = report->applied;
        return std::find(applied.begin(), applied.end(), g) != applied.end();
    };
    // The owner may lack a group; the fresh one then stays as created and loaded.
    if (!copied(SettingsGroup::Watermark) && owner.watermark())
        copy.watermark->setOptions(owner.watermark()->options());
    if (!copied(SettingsGroup::Size) && owner.imagesSize())
        copy.size->setOptions(owner.imagesSize()->options());
    if (!copied(SettingsGroup::Location) && owner.exportLocation())
        copy.location->setOptions(owner.exportLocation()->options());
    if (!copied(SettingsGroup::Filetype) && owner.filetype())
        copy.filetype->setOptions(owner.filetype()->options());
    if (!copied(SettingsGroup::Naming) && owner.naming()) copy.naming->setOptions(owner.naming()->options());
    return copy;
}

}  // namespace bv
