// One field of an options object, described once: what it is called, where it
// is archived and remembered, its default and how it differs in the droplet.
// The options objects store, load, save, archive and announce their fields by
// walking these descriptions; the command line's JSON and the window's
// controls walk them too.
#pragma once

#include <cstdint>
#include <variant>

#include "core/archive/PlistValue.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"

namespace bv {

enum class FieldType {
    Bool,
    Int32,
    Float,
    Color,             // preference and archive hold the colour's own keyed archive as data
    AttributedString,  // likewise, the styled text's keyed archive
    ElementList,       // data: the keyed archive of a custom name's elements
};

// Alternatives in FieldType's order; monostate is a colour not set yet (only
// in an object that decoding starts from).
using FieldValue =
    std::variant<bool, std::int32_t, float, Color, AttributedString, plist::Data, std::monostate>;

struct FieldDescription {
    // The property: what the accessor is called and what every change announces.
    const char* name;
    const char* archiveKey;
    const char* preferenceKey;
    FieldType type;
    // What a new object stores where the preference has none. An archive
    // without the key decodes as NO or 0, and a missing colour as this
    // default where the field registers it.
    FieldValue defaultValue;
    // A derived property announced around every change of this one, if any
    // ("isCustomName" follows "nameOption"), and whether the droplet, which
    // shows none of them, announces it too.
    const char* alsoAnnounces = nullptr;
    bool alsoAnnouncesInDroplet = false;
    // The droplet has no such preference or archive key: there the field
    // keeps its default, and changes stay in the object.
    bool inDroplet = true;
    // Where the default is missing from the preferences, a new object stores
    // it. When false the field starts empty and the object's checkValues
    // stores the default (the watermark's text and colour).
    bool registersDefault = true;
    // Decoding stores the value without writing the preference (the
    // watermark's scalars).
    bool decodeWritesPreference = true;
    // The accessor shows value x scale (the percentage of a stored fraction);
    // archive, preference and JSON hold the value itself.
    float displayScale = 1.0f;
    // An archive without the key decodes as the default instead of NO or 0:
    // for fields added after settings files were first written, which those
    // files do not hold (a WebP quality of 0 is not what they meant).
    bool missingDecodesAsDefault = false;
};

}  // namespace bv
