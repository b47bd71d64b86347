// Settings files as JSON, for the command line: an object keyed by the
// settings-file keys present ("watermark", "size", "location", "filetype",
// "naming"), each an object of that group's archive keys with their decoded
// values. Colours are {"red", "green", "blue", "alpha"} from 0 to 1; the
// watermark text is {"string", "runs": [{"length", "font", "size", "color",
// "backgroundColor", "underline", "strikethrough"}]}, run lengths in UTF-16
// code units as the archive counts them (attributes a run does not have are
// left out); naming tokens are an array of strings and objects
// {"class": "HKNumber", "startingNumber": 1, "numberOfDigits": 3}.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/archive/PlistValue.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/SettingsGroups.h"
#include "core/util/Result.h"

namespace bv::cli {

// The valid entries of a settings file as JSON; entries that do not decode
// are left out (trySettingsToJson reports them).
nlohmann::json settingsToJson(const plist::Dict& settingsFile);
// The same, failing on the first entry that is not a valid archive of its
// group's options class.
Result<nlohmann::json> trySettingsToJson(const plist::Dict& settingsFile);

// A settings-file dictionary from JSON. Each group given starts from the
// defaults of its own tables (not from anyone's preferences), then takes the
// keys given. Unknown groups or keys and values of the wrong type are errors
// naming "group.key". Only ctx's flavour is used: nothing is written to its
// preferences.
Result<plist::Dict> settingsFromJson(const nlohmann::json& json, const SettingsContext& ctx);

// One "GROUP.KEY=VALUE" assignment (for --set), applied to the live options of
// the group, through their setters: "size.exportMethod=2",
// "filetype.FileType=1", "watermark.atrStr=© 2026", "size.bgColor={"red":1,...}".
// Booleans read true/false, yes/no, on/off or 1/0; numbers in C notation;
// colours, styled text and token lists as JSON (a bare text is plain text).
Status applySettingAssignment(SettingsGroups& groups, const std::string& assignment);

}  // namespace bv::cli
