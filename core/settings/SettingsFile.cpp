#include "core/settings/SettingsFile.h"

#include "core/archive/PropertyList.h"
#include "core/util/SafeWrite.h"
#include "core/naming/HKNaming.h"
#include "core/settings/HKFiletype.h"
#include "core/settings/HKLocation.h"
#include "core/settings/HKSize.h"
#include "core/settings/HKWatermark.h"
#include "core/settings/SettingsRegistry.h"

namespace bv {
namespace {

archive::CodablePtr currentOptions(DataSourceProtocol& owner, SettingsGroup group) {
    switch (group) {
        case SettingsGroup::Watermark:
            if (auto g = owner.watermark()) return g->options();
            break;
        case SettingsGroup::Size:
            if (auto g = owner.imagesSize()) return g->options();
            break;
        case SettingsGroup::Location:
            if (auto g = owner.exportLocation()) return g->options();
            break;
        case SettingsGroup::Filetype:
            if (auto g = owner.filetype()) return g->options();
            break;
        case SettingsGroup::Naming:
            if (auto g = owner.naming()) return g->options();
            break;
    }
    return nullptr;
}

template <class Group, class Options>
bool replaceOptions(const std::shared_ptr<Group>& group, const archive::CodablePtr& options) {
    auto typed = std::dynamic_pointer_cast<Options>(options);
    if (!group || !typed) return false;
    group->setOptions(std::move(typed));
    return true;
}

bool applyOptions(DataSourceProtocol& owner, SettingsGroup group, const archive::CodablePtr& options) {
    switch (group) {
        case SettingsGroup::Watermark:
            return replaceOptions<HKWatermark, HKWatermarkOptions>(owner.watermark(), options);
        case SettingsGroup::Size:
            return replaceOptions<HKSize, HKSizeOptions>(owner.imagesSize(), options);
        case SettingsGroup::Location:
            return replaceOptions<HKLocation, HKLocationOptions>(owner.exportLocation(), options);
        case SettingsGroup::Filetype:
            return replaceOptions<HKFiletype, HKFiletypeOptions>(owner.filetype(), options);
        case SettingsGroup::Naming:
            return replaceOptions<HKNaming, HKNamingOptions>(owner.naming(), options);
    }
    return false;
}

std::string describe(const archive::Object& o) {
    if (o.isNil()) return "nothing";
    if (o.isCodable()) return o.codable()->className();
    if (o.isString()) return "a string";
    if (o.isData()) return "data";
    if (o.isNumber()) return "a number";
    if (o.isArray()) return "an array";
    return "a dictionary";
}

}  // namespace

const std::vector<SettingsGroup>& settingsGroupsInOrder() {
    static const std::vector<SettingsGroup> order{SettingsGroup::Watermark, SettingsGroup::Size,
                                                  SettingsGroup::Location, SettingsGroup::Filetype,
                                                  SettingsGroup::Naming};
    return order;
}

const std::set<SettingsGroup>& allSettingsGroups() {
    static const std::set<SettingsGroup> all(settingsGroupsInOrder().begin(), settingsGroupsInOrder().end());
    return all;
}

const char* settingsFileKey(SettingsGroup group) {
    switch (group) {
        case SettingsGroup::Watermark:
            return "watermark";
        case SettingsGroup::Size:
            return "size";
        case SettingsGroup::Location:
            return "location";
        case SettingsGroup::Filetype:
            return "filetype";
        case SettingsGroup::Naming:
            return "naming";
    }
    return "";
}

std::optional<SettingsGroup> settingsGroupForKey(const std::string& key) {
    for (SettingsGroup g : settingsGroupsInOrder())
        if (key == settingsFileKey(g)) return g;
    return std::nullopt;
}

const char* optionsClassName(SettingsGroup group) {
    switch (group) {
        case SettingsGroup::Watermark:
            return "HKWatermarkOptions";
        case SettingsGroup::Size:
            return "HKSizeOptions";
        case SettingsGroup::Location:
            return "HKLocationOptions";
        case SettingsGroup::Filetype:
            return "HKFiletypeOptions";
        case SettingsGroup::Naming:
            return "HKNamingOptions";
    }
    return "";
}

plist::Dict generateDictWithSettings(DataSourceProtocol& owner, const std::set<SettingsGroup>& groups) {
    plist::Dict dict;
    for (SettingsGroup g : settingsGroupsInOrder()) {
        if (!groups.contains(g)) continue;
        if (auto options = currentOptions(owner, g))
            dict.set(settingsFileKey(g),
                     plist::Value(archive::KeyedArchiver::archivedDataWithRootObject(options)));
    }
    return dict;
}

Status exportDataToFile(DataSourceProtocol& owner, const std::string& path,
                        const std::set<SettingsGroup>& groups) {
    return replaceFileAtomically(path,
                                      plist::writeXml(plist::Value(generateDictWithSettings(owner, groups))));
}

Result<plist::Dict> readSettingsFile(const std::string& path) {
    auto tree = plist::readFile(path);
    if (!tree) return Error{tree.error()};
    if (!tree->isDict()) return Error{path + ": not a settings file (its root is not a dictionary)"};
    return std::move(tree->dict());
}

Result<archive::CodablePtr> decodeSettingsEntry(SettingsGroup group, const plist::Value& entry,
                                                const SettingsContext& ctx) {
    const std::string key = settingsFileKey(group);
    if (!entry.isData()) return Error{"\"" + key + "\" is not data holding an archive"};
    auto decoded = archive::KeyedUnarchiver::unarchiveObjectWithData(entry.data(), settingsRegistry(ctx));
    if (!decoded) return Error{"\"" + key + "\" is not a valid archive: " + decoded.error()};
    const archive::Object& root = *decoded;
    if (!root.isCodable() || !root.codable() || root.codable()->className() != optionsClassName(group))
        return Error{"\"" + key + "\" holds " + describe(root) + ", not " + optionsClassName(group)};
    return root.codable();
}

Result<LoadReport> loadSettingsFromDict(DataSourceProtocol& owner, const plist::Dict& settings,
                                        const SettingsContext& ctx) {
    LoadReport report;
    for (SettingsGroup g : settingsGroupsInOrder()) {
        const plist::Value* entry = settings.find(settingsFileKey(g));
        if (!entry) continue;
        // Decoding writes preferences as it goes; a trial run into a scratch
        // domain first keeps an entry that fails halfway (or holds another
        // group's class) from changing the real ones.
        const SettingsContext scratch{Preferences::inMemory(), ctx.flavour};
        if (auto trial = decodeSettingsEntry(g, *entry, scratch); !trial) {
            report.messages.push_back(trial.error());
            continue;
        }
        auto options = decodeSettingsEntry(g, *entry, ctx);
        if (!options) {
            report.messages.push_back(options.error());
            continue;
        }
        if (applyOptions(owner, g, *options)) report.applied.push_back(g);
    }
    return report;
}

Result<LoadReport> loadSettingsFromPath(DataSourceProtocol& owner, const std::string& path,
                                        const SettingsContext& ctx) {
    auto dict = readSettingsFile(path);
    if (!dict) return Error{dict.error()};
    auto report = loadSettingsFromDict(owner, *dict, ctx);
    if (report) {
        for (auto& m : report->messages) m = path + ": " + m;
    }
    return report;
}

}  // namespace bv
