/*
 * Keeps an options object's fields as a list of values parallel to a list of descriptions, and
 * moves them between memory, preferences and keyed archives by walking those descriptions. An
 * announced change passes through setValue, which saves the preference and then stores the value.
 * A new object holds blanks until it is loaded from the preferences or decoded from an archive;
 * decoding ends with checkValues. A mutex guards the values, but it is not held while observers,
 * preferences or coders are called.
 */
#include "core/options/OptionsObject.h"

#include "core/options/SettingsCoding.h"

namespace bv {
namespace {

// The alternative must match the field's type, since save and encodeWithCoder read it with
// std::get, which throws on a mismatch. A colour starts as monostate so that "not set" differs
// from every real colour.
FieldValue blankValue(FieldType type) {
    switch (type) {
        case FieldType::Bool:
            return false;
        case FieldType::Int32:
            return std::int32_t{0};
        case FieldType::Float:
            return 0.0f;
        case FieldType::Color:
            return std::monostate{};
        case FieldType::AttributedString:
            return AttributedString{};
        case FieldType::ElementList:
            return plist::Data{};
    }
    return std::monostate{};
}

}  // namespace

// Only a pointer to the descriptions is kept, so the vector must outlive the object and keep its
// order: a field's index is its place in both lists.
OptionsObject::OptionsObject(SettingsContext ctx, const std::vector<FieldDescription>& fields)
    : ctx_(std::move(ctx)), fields_(&fields) {
    values_.reserve(fields.size());
    for (const auto& f : fields) values_.push_back(blankValue(f.type));
}

bool OptionsObject::hasField(std::size_t field) const {
    return fields()[field].inDroplet || !ctx_.isDroplet();
}

FieldValue OptionsObject::value(std::size_t field) const {
    std::lock_guard lock(mutex_);
    return values_[field];
}

// An unset colour reads as the field's default, so callers never meet the monostate.
Color OptionsObject::color(std::size_t field) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto* c = std::get_if<Color>(&values_[field])) return *c;
    }
    return std::get<Color>(fields()[field].defaultValue);
}

// Booleans and numbers never count as empty, not even false or 0.
bool OptionsObject::isEmpty(std::size_t field) const {
    std::lock_guard lock(mutex_);
    const FieldValue& v = values_[field];
    if (std::holds_alternative<std::monostate>(v)) return true;
    if (const auto* s = std::get_if<AttributedString>(&v)) return s->empty();
    if (const auto* d = std::get_if<plist::Data>(&v)) return d->empty();
    return false;
}

void OptionsObject::store(std::size_t field, FieldValue value) {
    std::lock_guard lock(mutex_);
    values_[field] = std::move(value);
}

// Writes the preference only and leaves the value in memory alone. Nothing is written for a field
// the droplet lacks, a field without a preference key or an unset colour.
void OptionsObject::save(std::size_t field, const FieldValue& value) const {
    const FieldDescription& f = fields()[field];
    if (!hasField(field) || !f.preferenceKey) return;
    Preferences& p = *ctx_.prefs;
    switch (f.type) {
        case FieldType::Bool:
            p.saveBool(std::get<bool>(value), f.preferenceKey);
            break;
        case FieldType::Int32:
            p.saveInt(std::get<std::int32_t>(value), f.preferenceKey);
            break;
        case FieldType::Float:
            p.saveFloat(std::get<float>(value), f.preferenceKey);
            break;
        case FieldType::Color:
            if (const auto* c = std::get_if<Color>(&value))
                p.saveObject(plist::Value(archiveColor(*c)), f.preferenceKey);
            break;
        case FieldType::AttributedString:
            p.saveObject(plist::Value(archiveAttributedString(std::get<AttributedString>(value))),
                         f.preferenceKey);
            break;
        case FieldType::ElementList: {
            // No data is stored as no value, as the platform's store does with nil.
            const auto& data = std::get<plist::Data>(value);
            if (data.empty())
                p.removeObject(f.preferenceKey);
            else
                p.saveObject(plist::Value(data), f.preferenceKey);
            break;
        }
    }
}

// Saving and storing both happen between the "will" and "did" announcements, so an observer told
// of the change finds the new value in the object and in the preferences alike. The derived
// property's pair is nested inside the field's own.
void OptionsObject::setValue(std::size_t field, FieldValue value) {
    const FieldDescription& f = fields()[field];
    const bool derived = f.alsoAnnounces && (f.alsoAnnouncesInDroplet || !ctx_.isDroplet());
    willChangeValueForKey(f.name);
    if (derived) willChangeValueForKey(f.alsoAnnounces);
    save(field, value);
    store(field, std::move(value));
    if (derived) didChangeValueForKey(f.alsoAnnounces);
    didChangeValueForKey(f.name);
}

void OptionsObject::assign(std::size_t field, const FieldValue& value) {
    const FieldDescription& f = fields()[field];
    // A scaled field takes the same route as a value entered in its shown form, including float
    // rounding: 0.5 at a scale of 100 becomes 50 and is divided back to 0.5. A scale other than 1
    // requires a Float field.
    if (f.displayScale != 1.0f) {
        const float shown = std::get<float>(value) * f.displayScale;
        setValue(field, shown / f.displayScale);
        return;
    }
    setValue(field, value);
}

// Values are stored without an announcement, except where an element list falls back to its
// default.
void OptionsObject::load(std::size_t field) {
    const FieldDescription& f = fields()[field];
    if (!hasField(field)) {
        store(field, f.defaultValue);
        return;
    }
    Preferences& p = *ctx_.prefs;
    const char* key = f.preferenceKey;
    switch (f.type) {
        case FieldType::Bool:
            store(field, p.registerBool(std::get<bool>(f.defaultValue), key));
            return;
        case FieldType::Int32:
            store(field, p.registerInt(std::get<std::int32_t>(f.defaultValue), key));
            return;
        case FieldType::Float:
            store(field, p.registerFloat(std::get<float>(f.defaultValue), key));
            return;
        case FieldType::Color: {
            const auto stored =
                f.registersDefault
                    ? p.registerObject(plist::Value(archiveColor(std::get<Color>(f.defaultValue))), key)
                    : p.objectForKey(key);
            // A stored value we cannot read is no reason to fail: the field
            // keeps its default, or stays empty for checkValues.
            std::optional<Color> c;
            if (stored && stored->isData())
                if (auto read = unarchiveColor(stored->data())) c = *read;
            if (c)
                store(field, *c);
            else if (f.registersDefault)
                store(field, f.defaultValue);
            return;
        }
        case FieldType::AttributedString: {
            // Missing or unreadable text leaves the field as it was, which is blank in a new
            // object.
            const auto stored = p.objectForKey(key);
            if (stored && stored->isData())
                if (auto s = unarchiveAttributedString(stored->data())) store(field, *s);
            return;
        }
        case FieldType::ElementList: {
            const auto stored = p.objectForKey(key);
            // Empty data counts as missing. The default then goes through setValue, which also
            // writes it to the preferences and announces it.
            if (stored && stored->isData() && !stored->data().empty())
                store(field, stored->data());
            else
                setValue(field, f.defaultValue);
            return;
        }
    }
}

void OptionsObject::loadFromPreferences() {
    for (std::size_t i = 0; i < fields().size(); ++i) load(i);
}

// Fields not listed keep their present values, so a new object's remain blank.
void OptionsObject::loadFromPreferences(std::initializer_list<std::size_t> order) {
    for (std::size_t i : order) load(i);
}

void OptionsObject::encodeWithCoder(archive::Encoder& coder) const {
    for (std::size_t i = 0; i < fields().size(); ++i) {
        if (!hasField(i)) continue;
        const FieldDescription& f = fields()[i];
        const FieldValue v = value(i);
        switch (f.type) {
            case FieldType::Bool:
                coder.encodeBool(f.archiveKey, std::get<bool>(v));
                break;
            case FieldType::Int32:
                coder.encodeInt32(f.archiveKey, std::get<std::int32_t>(v));
                break;
            case FieldType::Float:
                coder.encodeFloat(f.archiveKey, std::get<float>(v));
                break;
            case FieldType::Color:
                // Reads through color() because v may hold monostate; an unset colour is archived
                // as its default.
                coder.encodeObject(f.archiveKey, archive::Object(archiveColor(color(i))));
                break;
            case FieldType::AttributedString:
                coder.encodeObject(f.archiveKey,
                                   archive::Object(archiveAttributedString(std::get<AttributedString>(v))));
                break;
            case FieldType::ElementList: {
                const auto& data = std::get<plist::Data>(v);
                // An empty list still writes its key, with an empty object that decodeFields turns
                // back into empty data.
                coder.encodeObject(f.archiveKey, data.empty() ? archive::Object() : archive::Object(data));
                break;
            }
        }
    }
}

void OptionsObject::decodeFields(archive::Decoder& coder) {
    for (std::size_t i = 0; i < fields().size(); ++i) {
        if (!hasField(i)) continue;
        const FieldDescription& f = fields()[i];
        std::optional<FieldValue> v;
        // This test has to come before decoding, because a decoded 0 or NO does not tell whether
        // the key was there.
        if (f.missingDecodesAsDefault && !coder.containsValue(f.archiveKey)) {
            assign(i, f.defaultValue);
            continue;
        }
        switch (f.type) {
            case FieldType::Bool:
                v = coder.decodeBool(f.archiveKey);
                break;
            case FieldType::Int32:
                v = coder.decodeInt32(f.archiveKey);
                break;
            case FieldType::Float:
                v = coder.decodeFloat(f.archiveKey);
                break;
            case FieldType::Color:
                if (auto c = decodeNestedColor(coder, f.archiveKey))
                    v = *c;
                else if (f.registersDefault)
                    v = f.defaultValue;
                break;
            case FieldType::AttributedString:
                // If no text can be read, v stays unset and the field keeps its current value.
                if (auto s = decodeNestedAttributedString(coder, f.archiveKey)) v = *s;
                break;
            case FieldType::ElementList: {
                const archive::Object o = coder.decodeObject(f.archiveKey);
                // Anything but data becomes an empty list; where the preference is written too,
                // save then removes its key.
                v = o.isData() ? o.data() : plist::Data{};
                break;
            }
        }
        if (!v) continue;
        // assign writes the preference and announces the change, while store does neither.
        if (f.decodeWritesPreference)
            assign(i, *v);
        else
            store(i, std::move(*v));
    }
    // Runs after the whole walk, so it sees every decoded field and can fill those still empty.
    checkValues();
}

}  // namespace bv
