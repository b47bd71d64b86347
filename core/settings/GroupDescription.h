// Each of the five settings groups described once: its key in a settings file,
// its options class and fields, and how to make, decode, find and replace its
// options on an owner. Settings files, the class registry and the command
// line's JSON walk these instead of switching over the groups.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/options/FieldDescription.h"
#include "core/options/OptionsObject.h"
#include "core/owner/DataSourceProtocol.h"
#include "core/owner/SettingsContext.h"

namespace bv {

// In the order of a settings file, which is also the order of loading.
enum class SettingsGroup { Watermark, Size, Location, Filetype, Naming };

struct GroupDescription {
    SettingsGroup group;
    const char* fileKey;    // "watermark", "size", "location", "filetype", "naming"
    std::string className;  // the class each entry's archive must hold
    const std::vector<FieldDescription>& (*fields)();
    // A new options object that reads ctx's preferences.
    std::shared_ptr<OptionsObject> (*create)(const SettingsContext& ctx);
    // The options class's initWithCoder; decoding writes into ctx's preferences.
    std::shared_ptr<OptionsObject> (*decode)(archive::Decoder& coder, const SettingsContext& ctx);
    // The owner's current options of the group; null when it has no such group.
    std::shared_ptr<OptionsObject> (*current)(DataSourceProtocol& owner);
    // Gives the owner's group these options; false when the owner has no such
    // group or the options are of another class.
    bool (*replace)(DataSourceProtocol& owner, const std::shared_ptr<OptionsObject>& options);
};

// In file order.
const std::vector<GroupDescription>& groupDescriptions();
const GroupDescription& describe(SettingsGroup group);

}  // namespace bv
