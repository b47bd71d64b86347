#include "cli/SettingsJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/naming/HKNaming.h"
#include "core/naming/HKToken.h"
#include "core/settings/HKFiletype.h"
#include "core/settings/HKLocation.h"
#include "core/settings/HKSize.h"
#include "core/settings/HKWatermark.h"
#include "core/settings/SettingsFile.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"

namespace bv::cli {
namespace {

using json = nlohmann::json;

// A float as the shortest decimal that reads back as the same float, so 0.05
// prints as 0.05 and not as 0.05000000074505806.
double shortFloat(float f) {
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
    double d = f;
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

Status expected(const std::string& where, const std::string& what) {
    return Error{where + ": expected " + what};
}

// ---- values -----------------------------------------------------------------

json colorToJson(const Color& c) {
    return {{"red", c.red}, {"green", c.green}, {"blue", c.blue}, {"alpha", c.alpha}};
}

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
        if (a.underline) r["underline"] = a.underline;
        if (a.strikethrough) r["strikethrough"] = a.strikethrough;
        runs.push_back(std::move(r));
    }
    return {{"string", s.text}, {"runs", std::move(runs)}};
}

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
                if (!v.is_number_unsigned()) return Error{at + ".length: expected a whole number"};
                run.length = v.get<std::size_t>();
            } else if (k == "font") {
                if (!v.is_string()) return Error{at + ".font: expected a font name"};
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
        if (!token) continue;
        json t = {{"class", token->className()}};
        if (auto n = std::dynamic_pointer_cast<HKNumber>(token)) {
            t["startingNumber"] = n->startingNumber();
            t["numberOfDigits"] = n->numberOfDigits();
        } else if (auto time = std::dynamic_pointer_cast<HKTime>(token)) {
            t["type"] = time->type();
        } else if (auto date = std::dynamic_pointer_cast<HKDate>(token)) {
            t["type"] = date->type();
        }
        list.push_back(std::move(t));
    }
    return list;
}

Result<std::int32_t> int32FromJson(const json& v, const std::string& where) {
    if (!v.is_number_integer()) return Error{where + ": expected a whole number"};
    if (v.is_number_unsigned()
            ? v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max())
            : (v.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
               v.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()))
        return Error{where + ": the number does not fit 32 bits"};
    return static_cast<std::int32_t>(v.get<std::int64_t>());
}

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
        // The keys each token class archives, besides "class".
        std::vector<std::string> keys;
        HKTokenPtr token;
        if (cls == "HKNumber") {
            auto n = std::make_shared<HKNumber>(flavour);
            if (e.contains("startingNumber")) {
                auto v = int32FromJson(e["startingNumber"], at + ".startingNumber");
                if (!v) return Error{v.error()};
                n->setStartingNumber(*v);
            }
            if (e.contains("numberOfDigits")) {
                auto v = int32FromJson(e["numberOfDigits"], at + ".numberOfDigits");
                if (!v) return Error{v.error()};
                n->setNumberOfDigits(*v);
            }
            keys = {"startingNumber", "numberOfDigits"};
            token = n;
        } else if (cls == "HKTime" || cls == "HKDate") {
            std::int32_t type = 0;
            if (e.contains("type")) {
                auto v = int32FromJson(e["type"], at + ".type");
                if (!v) return Error{v.error()};
                type = *v;
            }
            keys = {"type"};
            token = cls == "HKTime" ? HKTokenPtr(std::make_shared<HKTime>(type))
                                    : HKTokenPtr(std::make_shared<HKDate>(type));
        } else if (cls == "HKName") {
            token = std::make_shared<HKName>();
        } else if (cls == "HKOriginalWidth") {
            token = std::make_shared<HKOriginalWidth>();
        } else if (cls == "HKOriginalHeight") {
            token = std::make_shared<HKOriginalHeight>();
        } else if (cls == "HKNewWidth") {
            token = std::make_shared<HKNewWidth>();
        } else if (cls == "HKNewHeight") {
            token = std::make_shared<HKNewHeight>();
        } else {
            return Error{at + ": unknown token class \"" + cls + "\""};
        }
        for (const auto& [k, v] : e.items())
            if (k != "class" && std::find(keys.begin(), keys.end(), k) == keys.end())
                return Error{at + ": " + cls + " has no key \"" + k + "\""};
        elements.emplace_back(std::move(token));
    }
    return archiveNamingElements(elements);
}

// ---- fields of one group ------------------------------------------------------

// How a --set value given as text is read for a field.
enum class TextForm { Bool, Int, Float, Json };

template <class O>
struct Field {
    std::string key;
    TextForm form;
    std::function<json(const O&)> get;
    std::function<Status(O&, const json&, const std::string& where)> set;
};

template <class O>
Field<O> boolField(const char* key, bool (O::*get)() const, void (O::*set)(bool)) {
    return {key, TextForm::Bool, [get](const O& o) { return json((o.*get)()); },
            [set](O& o, const json& v, const std::string& where) -> Status {
                if (!v.is_boolean()) return expected(where, "true or false");
                (o.*set)(v.get<bool>());
                return success();
            }};
}

template <class O>
Field<O> intField(const char* key, std::int32_t (O::*get)() const, void (O::*set)(std::int32_t)) {
    return {key, TextForm::Int, [get](const O& o) { return json((o.*get)()); },
            [set](O& o, const json& v, const std::string& where) -> Status {
                auto n = int32FromJson(v, where);
                if (!n) return Error{n.error()};
                (o.*set)(*n);
                return success();
            }};
}

template <class O>
Field<O> floatField(const char* key, std::function<float(const O&)> get, std::function<void(O&, float)> set) {
    return {key, TextForm::Float, [get](const O& o) { return json(shortFloat(get(o))); },
            [set](O& o, const json& v, const std::string& where) -> Status {
                if (!v.is_number()) return expected(where, "a number");
                set(o, toFloat(v.get<double>()));
                return success();
            }};
}

template <class O>
Field<O> floatField(const char* key, float (O::*get)() const, void (O::*set)(float)) {
    return floatField<O>(
        key, [get](const O& o) { return (o.*get)(); }, [set](O& o, float f) { (o.*set)(f); });
}

template <class O>
Field<O> colorField(const char* key, Color (O::*get)() const, void (O::*set)(const Color&)) {
    return {key, TextForm::Json, [get](const O& o) { return colorToJson((o.*get)()); },
            [set](O& o, const json& v, const std::string& where) -> Status {
                auto c = colorFromJson(v, where);
                if (!c) return Error{c.error()};
                (o.*set)(*c);
                return success();
            }};
}

const std::vector<Field<HKSizeOptions>>& sizeFields() {
    using O = HKSizeOptions;
    static const std::vector<Field<O>> fields{
        boolField<O>("constrainToWidth", &O::constrainToWidth, &O::setConstrainToWidth),
        boolField<O>("constrainToHeight", &O::constrainToHeight, &O::setConstrainToHeight),
        boolField<O>("constrainToPercent", &O::constrainToPercent, &O::setConstrainToPercent),
        floatField<O>("width", &O::width, &O::setWidth),
        floatField<O>("height", &O::height, &O::setHeight),
        // The archive holds the fraction (0.75 for 75 %).
        floatField<O>(
            "percent", [](const O& o) { return o.percentFraction(); },
            [](O& o, float f) { o.setPercent(f * 100.0f); }),
        intField<O>("exportMethod", &O::exportMethod, &O::setExportMethod),
        boolField<O>("boxHasBGColor", &O::boxHasBGColor, &O::setBoxHasBGColor),
        colorField<O>("bgColor", &O::bgColor, &O::setBgColor),
        intField<O>("boxMarge", &O::boxMarge, &O::setBoxMarge),
        intField<O>("Pixels", &O::pixels, &O::setPixels),
        intField<O>("Unit", &O::unit, &O::setUnit),
    };
    return fields;
}

const std::vector<Field<HKLocationOptions>>& locationFields() {
    using O = HKLocationOptions;
    static const std::vector<Field<O>> fields{
        intField<O>("locationOption", &O::locationOption, &O::setLocationOption),
        boolField<O>("removeOriginal", &O::removeOriginal, &O::setRemoveOriginal),
        boolField<O>("rememberSubfolders", &O::rememberSubfolders, &O::setRememberSubfolders),
    };
    return fields;
}

const std::vector<Field<HKFiletypeOptions>>& filetypeFields() {
    using O = HKFiletypeOptions;
    static const std::vector<Field<O>> fields{
        boolField<O>("ConvertImage", &O::convertImage, &O::setConvertImage),
        intField<O>("FileType", &O::fileType, &O::setFileType),
        boolField<O>("FileTypeGIFOptions", &O::fileTypeGIFOptions, &O::setFileTypeGIFOptions),
        floatField<O>("FileTypeTIFFFactorOptions", &O::fileTypeTIFFFactorOptions,
                      &O::setFileTypeTIFFFactorOptions),
        floatField<O>("FileOptions", &O::fileOptions, &O::setFileOptions),
        floatField<O>("FileTypeJPGOptions", &O::fileTypeJPGOptions, &O::setFileTypeJPGOptions),
        floatField<O>("FileTypeTIFFOptions", &O::fileTypeTIFFOptions, &O::setFileTypeTIFFOptions),
        boolField<O>("FileTypePNGOptions", &O::fileTypePNGOptions, &O::setFileTypePNGOptions),
        boolField<O>("progressive", &O::progressive, &O::setProgressive),
    };
    return fields;
}

const std::vector<Field<HKWatermarkOptions>>& watermarkFields() {
    using O = HKWatermarkOptions;
    static const std::vector<Field<O>> fields{
        {"atrStr", TextForm::Json, [](const O& o) { return attributedStringToJson(o.atrStr()); },
         [](O& o, const json& v, const std::string& where) -> Status {
             auto s = attributedStringFromJson(v, where);
             if (!s) return Error{s.error()};
             o.setAtrStr(*s);
             o.checkValues();
             return success();
         }},
        intField<O>("location", &O::location, &O::setLocation),
        floatField<O>("marge", &O::marge, &O::setMarge),
        colorField<O>("backgroundColor", &O::backgroundColor, &O::setBackgroundColor),
        boolField<O>("drawBackground", &O::drawBackground, &O::setDrawBackground),
        boolField<O>("drawWatermark", &O::drawWatermark, &O::setDrawWatermark),
    };
    return fields;
}

const std::vector<Field<HKNamingOptions>>& namingFields() {
    using O = HKNamingOptions;
    static const std::vector<Field<O>> fields{
        intField<O>("NameOption", &O::nameOption, &O::setNameOption),
        {"Tokens", TextForm::Json, [](const O& o) { return tokensToJson(o.tokens(), o.context().flavour); },
         [](O& o, const json& v, const std::string& where) -> Status {
             auto data = tokensFromJson(v, where, o.context().flavour);
             if (!data) return Error{data.error()};
             o.setTokens(std::move(*data));
             return success();
         }},
    };
    return fields;
}

template <class O>
json fieldsToJson(const O& o, const std::vector<Field<O>>& fields) {
    json j = json::object();
    for (const auto& f : fields) j[f.key] = f.get(o);
    return j;
}

template <class O>
Status fieldsFromJson(O& o, const std::vector<Field<O>>& fields, const json& j, const std::string& group) {
    if (!j.is_object()) return Error{group + ": expected an object of the group's keys"};
    for (const auto& [k, v] : j.items()) {
        auto f = std::find_if(fields.begin(), fields.end(), [&](const Field<O>& f) { return f.key == k; });
        if (f == fields.end()) return Error{group + ": unknown key \"" + k + "\""};
        if (auto s = f->set(o, v, group + "." + k); !s) return s;
    }
    return success();
}

Result<json> valueFromText(TextForm form, const std::string& text, const std::string& where) {
    switch (form) {
        case TextForm::Bool:
            if (text == "true" || text == "yes" || text == "on" || text == "1") return json(true);
            if (text == "false" || text == "no" || text == "off" || text == "0") return json(false);
            return Error{where + ": expected true or false, not \"" + text + "\""};
        case TextForm::Int: {
            std::int64_t n = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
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
            json parsed = json::parse(text, nullptr, false);
            // A bare text is a text: the watermark's "atrStr=Holiday 2026".
            if (parsed.is_discarded()) return json(text);
            return parsed;
        }
    }
    return Error{where + ": unreadable value"};
}

template <class O>
Status assignField(O& o, const std::vector<Field<O>>& fields, const std::string& group,
                   const std::string& key, const std::string& text) {
    auto f = std::find_if(fields.begin(), fields.end(), [&](const Field<O>& f) { return f.key == key; });
    if (f == fields.end()) return Error{group + ": unknown key \"" + key + "\""};
    auto value = valueFromText(f->form, text, group + "." + key);
    if (!value) return Error{value.error()};
    return f->set(o, *value, group + "." + key);
}

// ---- groups ------------------------------------------------------------------

json groupToJson(SettingsGroup group, const archive::CodablePtr& options) {
    switch (group) {
        case SettingsGroup::Watermark:
            return fieldsToJson(*std::dynamic_pointer_cast<HKWatermarkOptions>(options), watermarkFields());
        case SettingsGroup::Size:
            return fieldsToJson(*std::dynamic_pointer_cast<HKSizeOptions>(options), sizeFields());
        case SettingsGroup::Location:
            return fieldsToJson(*std::dynamic_pointer_cast<HKLocationOptions>(options), locationFields());
        case SettingsGroup::Filetype:
            return fieldsToJson(*std::dynamic_pointer_cast<HKFiletypeOptions>(options), filetypeFields());
        case SettingsGroup::Naming:
            return fieldsToJson(*std::dynamic_pointer_cast<HKNamingOptions>(options), namingFields());
    }
    return json::object();
}

// The group's options with the defaults of its tables, changed by the JSON keys.
Result<archive::CodablePtr> groupFromJson(SettingsGroup group, const json& j, const SettingsContext& fresh) {
    const std::string name = settingsFileKey(group);
    auto build = [&](auto options, const auto& fields) -> Result<archive::CodablePtr> {
        if (auto s = fieldsFromJson(*options, fields, j, name); !s) return Error{s.error()};
        return archive::CodablePtr(options);
    };
    switch (group) {
        case SettingsGroup::Watermark:
            return build(std::make_shared<HKWatermarkOptions>(fresh), watermarkFields());
        case SettingsGroup::Size:
            return build(std::make_shared<HKSizeOptions>(fresh), sizeFields());
        case SettingsGroup::Location:
            return build(std::make_shared<HKLocationOptions>(fresh), locationFields());
        case SettingsGroup::Filetype:
            return build(std::make_shared<HKFiletypeOptions>(fresh), filetypeFields());
        case SettingsGroup::Naming:
            return build(std::make_shared<HKNamingOptions>(fresh), namingFields());
    }
    return Error{name + ": unknown group"};
}

}  // namespace

Result<nlohmann::json> trySettingsToJson(const plist::Dict& settingsFile) {
    json out = json::object();
    for (SettingsGroup g : settingsGroupsInOrder()) {
        const plist::Value* entry = settingsFile.find(settingsFileKey(g));
        if (!entry) continue;
        // Decoding writes preferences: keep that in a scratch domain.
        const SettingsContext scratch{Preferences::inMemory(), Flavour::Application};
        auto options = decodeSettingsEntry(g, *entry, scratch);
        if (!options) return Error{options.error()};
        out[settingsFileKey(g)] = groupToJson(g, *options);
    }
    return out;
}

nlohmann::json settingsToJson(const plist::Dict& settingsFile) {
    json out = json::object();
    for (SettingsGroup g : settingsGroupsInOrder()) {
        const plist::Value* entry = settingsFile.find(settingsFileKey(g));
        if (!entry) continue;
        const SettingsContext scratch{Preferences::inMemory(), Flavour::Application};
        if (auto options = decodeSettingsEntry(g, *entry, scratch))
            out[settingsFileKey(g)] = groupToJson(g, *options);
    }
    return out;
}

Result<plist::Dict> settingsFromJson(const nlohmann::json& j, const SettingsContext& ctx) {
    if (!j.is_object())
        return Error{
            "expected a JSON object keyed by \"watermark\", \"size\", \"location\", "
            "\"filetype\" or \"naming\""};
    for (const auto& [k, v] : j.items())
        if (!settingsGroupForKey(k)) return Error{"unknown group \"" + k + "\""};
    plist::Dict dict;
    for (SettingsGroup g : settingsGroupsInOrder()) {
        const char* key = settingsFileKey(g);
        if (!j.contains(key)) continue;
        // An empty domain: every group starts from its tables' defaults.
        const SettingsContext fresh{Preferences::inMemory(), ctx.flavour};
        auto options = groupFromJson(g, j.at(key), fresh);
        if (!options) return Error{options.error()};
        dict.set(key, plist::Value(archive::KeyedArchiver::archivedDataWithRootObject(*options)));
    }
    return dict;
}

Status applySettingAssignment(SettingsGroups& groups, const std::string& assignment) {
    const std::size_t eq = assignment.find('=');
    const std::size_t dot = assignment.find('.');
    if (eq == std::string::npos || dot == std::string::npos || dot > eq)
        return Error{"\"" + assignment + "\": expected GROUP.KEY=VALUE"};
    const std::string group = assignment.substr(0, dot);
    const std::string key = assignment.substr(dot + 1, eq - dot - 1);
    const std::string value = assignment.substr(eq + 1);
    const auto g = settingsGroupForKey(group);
    if (!g) return Error{"\"" + assignment + "\": unknown group \"" + group + "\""};
    switch (*g) {
        case SettingsGroup::Watermark:
            return assignField(*groups.watermark->options(), watermarkFields(), group, key, value);
        case SettingsGroup::Size:
            return assignField(*groups.size->options(), sizeFields(), group, key, value);
        case SettingsGroup::Location:
            return assignField(*groups.location->options(), locationFields(), group, key, value);
        case SettingsGroup::Filetype:
            return assignField(*groups.filetype->options(), filetypeFields(), group, key, value);
        case SettingsGroup::Naming:
            return assignField(*groups.naming->options(), namingFields(), group, key, value);
    }
    return Error{"\"" + assignment + "\": unknown group"};
}

}  // namespace bv::cli
