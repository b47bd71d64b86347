/*
 * Converts option groups between archived property-list entries and JSON, and applies single text
 * assignments to live options. The field table of an OptionsObject drives both directions:
 * fieldToJson and fieldFromJson switch on a field's type and leave colours, styled text and naming
 * tokens to their own helpers. Incoming values, whether from a JSON document or from text that
 * valueFromText has turned into JSON, meet in setField, which converts a value before it assigns
 * it. Error texts carry a path that grows on the way down, such as watermark.atrStr.runs[0].size,
 * so they point at the value at fault.
 */
#include "cli/SettingsJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/archive/KeyedArchive.h"
#include "core/naming/HKNaming.h"
#include "core/naming/HKToken.h"
#include "core/options/OptionsObject.h"
#include "core/settings/GroupDescription.h"
#include "core/settings/SettingsFile.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"
#include "core/util/BoolWords.h"

namespace bv::cli {
namespace {

using json = nlohmann::json;

// A float as the shortest decimal that reads back as the same float, so 0.05
// prints as 0.05 and not as 0.05000000074505806.
double shortFloat(float f) {
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
    double d = f;
    // Reading the digits back as a double gives the double nearest to 0.05, which the JSON writer
    // then prints just as short. If the reading failed, d would keep the plainly widened value.
    std::from_chars(buf, end, d);
    return d;
}

// A double as the float a field stores: beyond the float range it becomes
// infinite (as the range checks then report), never an undefined conversion.
float toFloat(double d) {
    if (d > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (d < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// ---- values -----------------------------------------------------------------

json colorToJson(const Color& c) {
    return {{"red", c.red}, {"green", c.green}, {"blue", c.blue}, {"alpha", c.alpha}};
}

// Alpha may be left out and then stays at 1, while red, green and blue are required. An unknown
// component is an error and not skipped, so a misspelt "alhpa" cannot silently give an opaque
// colour.
Result<Color> colorFromJson(const json& j, const std::string& where) {
    const std::string form = "a colour {\"red\", \"green\", \"blue\", \"alpha\"} with components from 0 to 1";
    if (!j.is_object()) return Error{where + ": expected " + form};
    Color c = Color::rgb(0, 0, 0, 1);
    for (const auto& [k, v] : j.items()) {
        double* target = k == "red"     ? &c.red
                         : k == "green" ? &c.green
                         : k == "blue"  ? &c.blue
                         : k == "alpha" ? &c.alpha
                                        : nullptr;
        if (!target) return Error{where + ": unknown colour component \"" + k + "\""};
        if (!v.is_number() || v.get<double>() < 0.0 || v.get<double>() > 1.0)
            return Error{where + "." + k + ": expected a number from 0 to 1"};
        *target = v.get<double>();
    }
    for (const char* k : {"red", "green", "blue"})
        if (!j.contains(k)) return Error{where + ": the colour lacks \"" + std::string(k) + "\""};
    // The JSON form has no key for grey, so the flag is worked out again from the components: 0.5,
    // 0.5, 0.5 is grey, 0.5, 0.5, 0.6 is not.
    c.grey = c.red == c.green && c.green == c.blue;
    return c;
}

json attributedStringToJson(const AttributedString& s) {
    json runs = json::array();
    for (const auto& run : s.runs) {
        json r = {{"length", run.length}};
        const auto& a = run.attributes;
        if (a.font) {
            r["font"] = a.font->name;
            r["size"] = a.font->size;
        }
        if (a.foreground) r["color"] = colorToJson(*a.foreground);
        if (a.background) r["backgroundColor"] = colorToJson(*a.background);
        // Zero means no line here, so the key is left out; attributedStringFromJson then leaves
        // the attribute at its default.
        if (a.underline) r["underline"] = a.underline;
        if (a.strikethrough) r["strikethrough"] = a.strikethrough;
        runs.push_back(std::move(r));
    }
    return {{"string", s.text}, {"runs", std::move(runs)}};
}

// Takes either a bare text or the object form that attributedStringToJson writes. In the object
// form "runs" is optional, but runs that are given must together cover the text exactly, without a
// gap or an excess at the end.
Result<AttributedString> attributedStringFromJson(const json& j, const std::string& where) {
    if (j.is_string()) return AttributedString::plain(j.get<std::string>());
    if (!j.is_object() || !j.contains("string") || !j["string"].is_string())
        return Error{where + ": expected a text or {\"string\", \"runs\"}"};
    AttributedString s = AttributedString::plain(j["string"].get<std::string>());
    for (const auto& [k, v] : j.items())
        if (k != "string" && k != "runs") return Error{where + ": unknown key \"" + k + "\""};
    if (!j.contains("runs")) return s;
    if (!j["runs"].is_array()) return Error{where + ".runs: expected an array"};
    std::size_t covered = 0;
    for (std::size_t i = 0; i < j["runs"].size(); ++i) {
        const json& r = j["runs"][i];
        const std::string at = where + ".runs[" + std::to_string(i) + "]";
        if (!r.is_object()) return Error{at + ": expected an object"};
        AttributeRun run;
        for (const auto& [k, v] : r.items()) {
            if (k == "length") {
                // The JSON parser stores whole numbers from zero up as unsigned, so this one test
                // turns away -1 as well as 2.5 and 2.0.
                if (!v.is_number_unsigned()) return Error{at + ".length: expected a whole number"};
                run.length = v.get<std::size_t>();
            } else if (k == "font") {
                if (!v.is_string()) return Error{at + ".font: expected a font name"};
                // Name and size arrive as separate keys, and whichever is read first creates the
                // font. A size without a name leaves the name empty, which the check after the
                // loop reports; a name without a size keeps the default size of Font.
                if (!run.attributes.font) run.attributes.font = Font{};
                run.attributes.font->name = v.get<std::string>();
            } else if (k == "size") {
                if (!v.is_number() || v.get<double>() <= 0.0)
                    return Error{at + ".size: expected a positive number"};
                if (!run.attributes.font) run.attributes.font = Font{};
                run.attributes.font->size = v.get<double>();
            } else if (k == "color" || k == "backgroundColor") {
                auto c = colorFromJson(v, at + "." + k);
                if (!c) return Error{c.error()};
                (k == "color" ? run.attributes.foreground : run.attributes.background) = *c;
            } else if (k == "underline" || k == "strikethrough") {
                if (!v.is_number_integer()) return Error{at + "." + k + ": expected a whole number"};
                (k == "underline" ? run.attributes.underline : run.attributes.strikethrough) = v.get<int>();
            } else {
                return Error{at + ": unknown key \"" + k + "\""};
            }
        }
        if (!r.contains("length")) return Error{at + ": the run lacks \"length\""};
        if (run.attributes.font && run.attributes.font->name.empty())
            return Error{at + ": a run with a size needs a \"font\""};
        covered += run.length;
        s.runs.push_back(std::move(run));
    }
    // Runs count UTF-16 code units, as the archive format does.
    const std::size_t units = utf16Length(s.text);
    // A character outside the basic plane takes two UTF-16 units: "a" followed by one emoji has 3,
    // so runs of 1 and 2 fit, while lengths counted in characters (1 and 1) or in UTF-8 bytes (1
    // and 4) are refused.
    if (!s.runs.empty() && covered != units)
        return Error{where + ".runs: the runs cover " + std::to_string(covered) +
                     " code units, the text has " + std::to_string(units)};
    return s;
}

json tokensToJson(const plist::Data& tokens, Flavour flavour) {
    json list = json::array();
    for (const auto& element : unarchiveNamingElements(tokens, flavour)) {
        if (const auto* text = std::get_if<std::string>(&element)) {
            list.push_back(*text);
            continue;
        }
        const HKTokenPtr& token = std::get<HKTokenPtr>(element);
        // A null token is dropped from the list. A token whose class has no description is still
        // listed, but with its class name alone.
        if (!token) continue;
        json t = {{"class", token->className()}};
        if (const TokenDescription* d = describeToken(token->className()))
            for (const auto& f : d->fields) t[f.archiveKey] = f.get(*token);
        list.push_back(std::move(t));
    }
    return list;
}

Result<std::int32_t> int32FromJson(const json& v, const std::string& where) {
    if (!v.is_number_integer()) return Error{where + ": expected a whole number"};
    // The library keeps unsigned and signed numbers apart, and each must be compared in its own
    // type. Read as signed, 18446744073709551615 would become -1 and pass the range check. The
    // largest value accepted is 2147483647; 2147483648 is an error. After this check the narrowing
    // below cannot change the value.
    if (v.is_number_unsigned()
            ? v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max())
            : (v.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
               v.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()))
        return Error{where + ": the number does not fit 32 bits"};
    return static_cast<std::int32_t>(v.get<std::int64_t>());
}

// The inverse of tokensToJson: the order of texts and tokens is kept, and the list is archived
// only when each element has been accepted. An empty array is valid and archives an empty list.
Result<plist::Data> tokensFromJson(const json& j, const std::string& where, Flavour flavour) {
    if (!j.is_array()) return Error{where + ": expected an array of texts and tokens"};
    NamingElements elements;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const json& e = j[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (e.is_string()) {
            elements.emplace_back(e.get<std::string>());
            continue;
        }
        if (!e.is_object() || !e.contains("class") || !e["class"].is_string())
            return Error{at + ": expected a text or a token {\"class\": ...}"};
        const std::string cls = e["class"].get<std::string>();
        const TokenDescription* d = describeToken(cls);
        if (!d) return Error{at + ": unknown token class \"" + cls + "\""};
        // The new token starts with the values its description gives it for this flavour; the keys
        // that follow replace just the ones they name.
        HKTokenPtr token = d->create(flavour);
        for (const auto& [k, v] : e.items()) {
            // This key has already chosen the description and is not one of its fields, so the
            // lookup below would reject it.
            if (k == "class") continue;
            const std::string& name = k;  // a structured binding cannot be captured before clang 16
            auto f = std::find_if(d->fields.begin(), d->fields.end(),
                                  [&](const TokenField& f) { return name == f.archiveKey; });
            if (f == d->fields.end()) return Error{at + ": " + cls + " has no key \"" + k + "\""};
            auto n = int32FromJson(v, at + "." + k);
            if (!n) return Error{n.error()};
            f->set(*token, *n);
        }
        elements.emplace_back(std::move(token));
    }
    return archiveNamingElements(elements);
}

// ---- fields of one group ------------------------------------------------------

// How a --set value given as text is read for a field.
enum class TextForm { Bool, Int, Float, Json };

// Only the three scalar types have a text notation of their own. Colours, styled text and token
// lists share the JSON form, and so would a type added later.
TextForm textForm(FieldType type) {
    switch (type) {
        case FieldType::Bool:
            return TextForm::Bool;
        case FieldType::Int32:
            return TextForm::Int;
        case FieldType::Float:
            return TextForm::Float;
        default:
            return TextForm::Json;
    }
}

json fieldToJson(const OptionsObject& o, std::size_t i) {
    // The alternative held in the value has to match the field's declared type, as std::get throws
    // on a mismatch. A new FieldType needs a case here and in fieldFromJson; without one it would
    // print as null and be refused on reading.
    const FieldValue v = o.value(i);
    switch (o.fields()[i].type) {
        case FieldType::Bool:
            return std::get<bool>(v);
        case FieldType::Int32:
            return std::get<std::int32_t>(v);
        case FieldType::Float:
            return shortFloat(std::get<float>(v));
        case FieldType::Color:
            // Only an object that decoding starts from lacks its colour.
            return colorToJson(std::holds_alternative<Color>(v)
                                   ? std::get<Color>(v)
                                   : std::get<Color>(o.fields()[i].defaultValue));
        case FieldType::AttributedString:
            return attributedStringToJson(std::get<AttributedString>(v));
        case FieldType::ElementList:
            return tokensToJson(std::get<plist::Data>(v), o.context().flavour);
    }
    return nullptr;
}

Result<FieldValue> fieldFromJson(const OptionsObject& o, std::size_t i, const json& v,
                                 const std::string& where) {
    switch (o.fields()[i].type) {
        case FieldType::Bool:
            // JSON input is strict: 1 or "yes" is not a boolean here. The looser words of an
            // assignment are turned into true or false by valueFromText before they get this far.
            if (!v.is_boolean()) return Error{where + ": expected true or false"};
            return FieldValue(v.get<bool>());
        case FieldType::Int32: {
            auto n = int32FromJson(v, where);
            if (!n) return Error{n.error()};
            return FieldValue(*n);
        }
        case FieldType::Float:
            if (!v.is_number()) return Error{where + ": expected a number"};
            return FieldValue(toFloat(v.get<double>()));
        case FieldType::Color: {
            auto c = colorFromJson(v, where);
            if (!c) return Error{c.error()};
            return FieldValue(*c);
        }
        case FieldType::AttributedString: {
            auto s = attributedStringFromJson(v, where);
            if (!s) return Error{s.error()};
            return FieldValue(*s);
        }
        case FieldType::ElementList: {
            auto data = tokensFromJson(v, where, o.context().flavour);
            if (!data) return Error{data.error()};
            return FieldValue(std::move(*data));
        }
    }
    return Error{where + ": unreadable value"};
}

// The field of that archive key, or the number of fields.
std::size_t fieldIndex(const OptionsObject& o, const std::string& key) {
    // The number of fields stands for "not found", so a caller has to compare the result with it
    // before using it as an index.
    const auto& fields = o.fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (key == fields[i].archiveKey) return i;
    return fields.size();
}

// Through the setters, as decoding does; then what must not stay empty is
// filled (an empty watermark text becomes the default one).
Status setField(OptionsObject& o, std::size_t i, const json& v, const std::string& where) {
    auto value = fieldFromJson(o, i, v, where);
    // A value that does not convert returns here, before the object has been touched.
    if (!value) return Error{value.error()};
    o.assign(i, *value);
    o.checkValues();
    return success();
}

json fieldsToJson(const OptionsObject& o) {
    json j = json::object();
    for (std::size_t i = 0; i < o.fields().size(); ++i) j[o.fields()[i].archiveKey] = fieldToJson(o, i);
    return j;
}

Status fieldsFromJson(OptionsObject& o, const json& j, const std::string& group) {
    if (!j.is_object()) return Error{group + ": expected an object of the group's keys"};
    // Stops at the first bad key, with the keys before it already assigned. The caller should
    // therefore drop the object on an error, as settingsFromJson does. The keys come in the sorted
    // order of the JSON object, not in the order they were typed.
    for (const auto& [k, v] : j.items()) {
        const std::size_t i = fieldIndex(o, k);
        if (i == o.fields().size()) return Error{group + ": unknown key \"" + k + "\""};
        if (auto s = setField(o, i, v, group + "." + k); !s) return s;
    }
    return success();
}

Result<json> valueFromText(TextForm form, const std::string& text, const std::string& where) {
    switch (form) {
        case TextForm::Bool:
            if (auto word = parseBoolWord(text)) return json(*word);
            return Error{where + ": expected true or false, not \"" + text + "\""};
        case TextForm::Int: {
            std::int64_t n = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // The whole text must be used up, so "12px" fails although 12 was read. Reading into
            // 64 bits leaves the range to int32FromJson: 3000000000 is then reported as not
            // fitting 32 bits and not as something other than a number.
            if (ec != std::errc() || end != text.data() + text.size() || text.empty())
                return Error{where + ": expected a whole number, not \"" + text + "\""};
            return json(n);
        }
        case TextForm::Float: {
            double d = 0.0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            if (ec != std::errc() || end != text.data() + text.size() || text.empty())
                return Error{where + ": expected a number, not \"" + text + "\""};
            return json(d);
        }
        case TextForm::Json: {
            // With exceptions turned off, a failed parse returns a discarded value to test for. A
            // mistyped colour object thus becomes a text, and colorFromJson then refuses it as not
            // being a colour.
            json parsed = json::parse(text, nullptr, false);
            // A bare text is a text: the watermark's "atrStr=Holiday 2026".
            if (parsed.is_discarded()) return json(text);
            return parsed;
        }
    }
    return Error{where + ": unreadable value"};
}

Status assignField(OptionsObject& o, const std::string& group, const std::string& key,
                   const std::string& text) {
    const std::size_t i = fieldIndex(o, key);
    if (i == o.fields().size()) return Error{group + ": unknown key \"" + key + "\""};
    // The field's type decides how the text is read: "on" becomes true for a boolean field but
    // stays a text for the watermark string. From there the value takes the same path as one from
    // a JSON document.
    auto value = valueFromText(textForm(o.fields()[i].type), text, group + "." + key);
    if (!value) return Error{value.error()};
    return setField(o, i, *value, group + "." + key);
}

}  // namespace

Result<nlohmann::json> trySettingsToJson(const plist::Dict& settingsFile) {
    json out = json::object();
    // The walk goes over the known groups and not over the dictionary, so an entry under another
    // key does not show up in the result. A group without an entry is left out and not filled with
    // defaults.
    for (SettingsGroup g : settingsGroupsInOrder()) {
        const plist::Value* entry = settingsFile.find(settingsFileKey(g));
        if (!entry) continue;
        // Decoding writes preferences: keep that in a scratch domain.
        const SettingsContext scratch{Preferences::inMemory(), Flavour::Application};
        auto options = decodeSettingsEntry(g, *entry, scratch);
        if (!options) return Error{options.error()};
        out[settingsFileKey(g)] = fieldsToJson(dynamic_cast<const OptionsObject&>(**options));
    }
    return out;
}

nlohmann::json settingsToJson(const plist::Dict& settingsFile) {
    json out = json::object();
    for (SettingsGroup g : settingsGroupsInOrder()) {
        const plist::Value* entry = settingsFile.find(settingsFileKey(g));
        if (!entry) continue;
        // The scratch domain is requested anew for each entry, so that decoding one group does not
        // depend on what another has written.
        const SettingsContext scratch{Preferences::inMemory(), Flavour::Application};
        if (auto options = decodeSettingsEntry(g, *entry, scratch))
            out[settingsFileKey(g)] = fieldsToJson(dynamic_cast<const OptionsObject&>(**options));
    }
    return out;
}

Result<plist::Dict> settingsFromJson(const nlohmann::json& j, const SettingsContext& ctx) {
    if (!j.is_object())
        return Error{
            "expected a JSON object keyed by \"watermark\", \"size\", \"location\", "
            "\"filetype\" or \"naming\""};
    // Group names are checked before the first group is built, because the loop below asks only
    // for known keys and would pass over a misspelt one in silence.
    for (const auto& [k, v] : j.items())
        if (!settingsGroupForKey(k)) return Error{"unknown group \"" + k + "\""};
    plist::Dict dict;
    for (SettingsGroup g : settingsGroupsInOrder()) {
        const char* key = settingsFileKey(g);
        if (!j.contains(key)) continue;
        // An empty domain: every group starts from its built-in defaults.
        const SettingsContext fresh{Preferences::inMemory(), ctx.flavour};
        auto options = describe(g).create(fresh);
        if (auto s = fieldsFromJson(*options, j.at(key), key); !s) return Error{s.error()};
        // The complete options object is archived, not just the keys given: {"size": {}} yields a
        // size entry with its defaults throughout. An empty JSON object yields an empty
        // dictionary.
        dict.set(key, plist::Value(archive::KeyedArchiver::archivedDataWithRootObject(
                          archive::Object(archive::CodablePtr(options)))));
    }
    return dict;
}

Status applySettingAssignment(SettingsGroups& groups, const std::string& assignment) {
    const std::size_t eq = assignment.find('=');
    const std::size_t dot = assignment.find('.');
    // Only the first "=" and the first "." count, and the dot must come first, so a value may
    // contain both. In "size.exportMethod=2" the dot is at 4 and the sign at 17, giving "size",
    // the 12 characters of "exportMethod", and "2". "size=1.5" is refused, as its only dot belongs
    // to the value.
    if (eq == std::string::npos || dot == std::string::npos || dot > eq)
        return Error{"\"" + assignment + "\": expected GROUP.KEY=VALUE"};
    const std::string group = assignment.substr(0, dot);
    const std::string key = assignment.substr(dot + 1, eq - dot - 1);
    const std::string value = assignment.substr(eq + 1);
    const auto g = settingsGroupForKey(group);
    if (!g) return Error{"\"" + assignment + "\": unknown group \"" + group + "\""};
    SettingsGroupsSource source(groups);
    auto options = describe(*g).current(source);
    if (!options) return Error{"\"" + assignment + "\": no group \"" + group + "\""};
    // The options are those held by the groups, so the change takes effect at once. An unknown key
    // or an unreadable value returns an error before anything is assigned.
    return assignField(*options, group, key, value);
}

}  // namespace bv::cli
