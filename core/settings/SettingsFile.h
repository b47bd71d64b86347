// Settings files (".bvdata"): an XML property list whose root dictionary holds
// up to five entries, "watermark", "size", "location", "filetype", "naming",
// each data holding the binary keyed archive of one group's options object.
// Any property-list form is read. These work on any owner of the five groups.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/archive/PlistValue.h"
#include "core/owner/DataSourceProtocol.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/GroupDescription.h"
#include "core/util/Result.h"

namespace bv {

const std::set<SettingsGroup>& allSettingsGroups();
// The ordered list, for walking the groups in file order.
const std::vector<SettingsGroup>& settingsGroupsInOrder();
// "watermark", "size", "location", "filetype", "naming".
const char* settingsFileKey(SettingsGroup group);
std::optional<SettingsGroup> settingsGroupForKey(const std::string& key);
// "HKWatermarkOptions", ... : the class each entry's archive must hold.
const char* optionsClassName(SettingsGroup group);

struct LoadReport {
    std::vector<SettingsGroup> applied;  // in loading order
    // One line per entry that was not a valid archive of its group's options;
    // those groups were left as they were.
    std::vector<std::string> messages;
};

// The chosen groups' current options, archived, in file order.
plist::Dict generateDictWithSettings(DataSourceProtocol& owner,
                                     const std::set<SettingsGroup>& groups = allSettingsGroups());
// Writes generateDictWithSettings as an XML property list, atomically.
Status exportDataToFile(DataSourceProtocol& owner, const std::string& path,
                        const std::set<SettingsGroup>& groups = allSettingsGroups());

// Applies a settings file: for each entry present, in file order, the decoded
// options replace the group's. Decoding writes into ctx's preferences, and only
// for entries that are applied. A file that is not a property-list dictionary
// is an error naming the file, and nothing changes.
Result<LoadReport> loadSettingsFromPath(DataSourceProtocol& owner, const std::string& path,
                                        const SettingsContext& ctx);
Result<LoadReport> loadSettingsFromDict(DataSourceProtocol& owner, const plist::Dict& settings,
                                        const SettingsContext& ctx);

// The path a settings file is written to: the chosen one, with ".bvdata"
// appended unless its extension is exactly "bvdata" (web.BVDATA becomes
// web.BVDATA.bvdata).
std::string withSettingsFileExtension(const std::string& path);

// Reads a settings file's root dictionary; errors name the file.
Result<plist::Dict> readSettingsFile(const std::string& path);

// Decodes one entry into an options object of the group's class, writing into
// ctx's preferences as the group's decoding does. Errors name the entry's key.
Result<archive::CodablePtr> decodeSettingsEntry(SettingsGroup group, const plist::Value& entry,
                                                const SettingsContext& ctx);

}  // namespace bv
