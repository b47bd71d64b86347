/*
 * Turns an owner's settings groups into a property-list dictionary of keyed archives and back, and
 * reads and writes that dictionary as a file. Saving archives the chosen groups' current options
 * and hands the finished XML to an atomic replace. Loading walks the groups in the same fixed
 * order, decodes each entry twice, first against throwaway preferences and then against the real
 * ones, and passes the result to the owner. A bad entry costs only its own group, while an
 * unreadable file ends the load before any group is touched.
 */
#include "core/settings/SettingsFile.h"

#include "core/archive/PropertyList.h"
#include "core/settings/SettingsRegistry.h"
#include "core/util/SafeWrite.h"

namespace bv {
namespace {

// Words for decodeSettingsEntry's error text; a value that passes none of the tests is taken for a
// dictionary.
std::string describeObject(const archive::Object& o) {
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
    static const std::vector<SettingsGroup> order = [] {
        std::vector<SettingsGroup> groups;
        for (const auto& g : groupDescriptions()) groups.push_back(g.group);
        return groups;
    }();
    return order;
}

// A set sorts by enum value, so this serves for membership tests; walk settingsGroupsInOrder()
// where file order matters.
const std::set<SettingsGroup>& allSettingsGroups() {
    static const std::set<SettingsGroup> all(settingsGroupsInOrder().begin(), settingsGroupsInOrder().end());
    return all;
}

const char* settingsFileKey(SettingsGroup group) { return describe(group).fileKey; }

std::optional<SettingsGroup> settingsGroupForKey(const std::string& key) {
    for (const auto& g : groupDescriptions())
        if (key == g.fileKey) return g.group;
    return std::nullopt;
}

// The pointer refers to the description's own string and is good only as long as that string
// lives.
const char* optionsClassName(SettingsGroup group) { return describe(group).className.c_str(); }

plist::Dict generateDictWithSettings(DataSourceProtocol& owner, const std::set<SettingsGroup>& groups) {
    plist::Dict dict;
    // Walking the ordered list rather than the caller's set gives the entries their file order; a
    // group without options gets no entry.
    for (SettingsGroup g : settingsGroupsInOrder()) {
        if (!groups.contains(g)) continue;
        if (auto options = describe(g).current(owner))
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

std::string withSettingsFileExtension(const std::string& path) {
    // Only the last component's extension counts: "a.bvdata/web" is "web".
    const std::size_t slash = path.rfind('/');
    // A dot right after the slash begins a hidden name, not an extension: in "dir/.bvdata" the dot
    // is at 4 and slash + 1 is also 4, so the suffix is appended.
    const std::size_t dot = path.rfind('.');
    const bool hasIt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) &&
                       path.compare(dot, std::string::npos, ".bvdata") == 0;
    return hasIt ? path : path + ".bvdata";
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
    // The class can be checked only after decoding, when ctx's preferences may already have been
    // written; a caller that must keep them unchanged on failure decodes into a scratch context
    // first.
    if (!root.isCodable() || !root.codable() || root.codable()->className() != optionsClassName(group))
        return Error{"\"" + key + "\" holds " + describeObject(root) + ", not " + optionsClassName(group)};
    return root.codable();
}

Result<LoadReport> loadSettingsFromDict(DataSourceProtocol& owner, const plist::Dict& settings,
                                        const SettingsContext& ctx) {
    LoadReport report;
    for (SettingsGroup g : settingsGroupsInOrder()) {
        const plist::Value* entry = settings.find(settingsFileKey(g));
        // An absent entry leaves its group as it is and is not reported.
        if (!entry) continue;
        // Decoding writes preferences as it goes; a trial run into a scratch
        // domain first keeps an entry that fails halfway (or holds another
        // group's class) from changing the real ones.
        const SettingsContext scratch{Preferences::inMemory(), ctx.flavour};
        if (auto trial = decodeSettingsEntry(g, *entry, scratch); !trial) {
            report.messages.push_back(trial.error());
            continue;
        }
        // The trial's object is dropped and the entry decoded again, because only this pass writes
        // into the caller's preferences.
        auto options = decodeSettingsEntry(g, *entry, ctx);
        if (!options) {
            report.messages.push_back(options.error());
            continue;
        }
        if (describe(g).replace(owner, std::dynamic_pointer_cast<OptionsObject>(*options)))
            report.applied.push_back(g);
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
