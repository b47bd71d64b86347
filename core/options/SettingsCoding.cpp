/*
 * Turns one archive key into a colour or an attributed string by trying the forms it may take in a
 * fixed order: nil, the object itself, a bare string for text only, then nested data. An empty
 * result alone does not tell an absent value from a bad one; only the bad one is also reported
 * through the coder's fail.
 */
#include "core/options/SettingsCoding.h"

namespace bv {

std::optional<Color> decodeNestedColor(archive::Decoder& coder, const std::string& key) {
    const archive::Object o = coder.decodeObject(key);
    if (o.isNil()) return std::nullopt;
    if (auto c = o.as<NSColorCodable>()) return c->color;
    if (o.isData()) {
        auto c = unarchiveColor(o.data());
        if (c) return *c;
        coder.fail("\"" + key + "\" is not a colour archive: " + c.error());
        return std::nullopt;
    }
    coder.fail("\"" + key + "\" is not a colour");
    return std::nullopt;
}

std::optional<AttributedString> decodeNestedAttributedString(archive::Decoder& coder,
                                                             const std::string& key) {
    const archive::Object o = coder.decodeObject(key);
    if (o.isNil()) return std::nullopt;
    if (auto s = o.as<NSAttributedStringCodable>()) return s->value;
    if (o.isString()) return AttributedString::plain(o.string());
    if (o.isData()) {
        auto s = unarchiveAttributedString(o.data());
        if (s) return *s;
        coder.fail("\"" + key + "\" is not an attributed-string archive: " + s.error());
        return std::nullopt;
    }
    coder.fail("\"" + key + "\" is not an attributed string");
    return std::nullopt;
}

}  // namespace bv
