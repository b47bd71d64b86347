/*
 * Converts attributed strings and fonts to and from their keyed-archive form and registers the
 * text classes with the shared registry. A string is stored as its text, its attributes and, when
 * there are several runs, a byte table of run lengths and attribute indexes. Run lengths count
 * UTF-16 units although the text is held as UTF-8, so utf16Length supplies the total that both
 * directions measure against. Encoding trims or fills the runs to fit the text, whereas decoding
 * rejects a table that overruns it.
 */
#include "core/text/AttributedString.h"

#include <algorithm>
#include <limits>

#include "core/archive/Utf8.h"

namespace bv {
namespace {

// --- Attributes --------------------------------------------------------------

archive::Object attributesObject(const TextAttributes& a) {
    // Unset attributes get no entry, and neither does an underline or strikethrough of 0, so plain
    // text gives an empty dictionary.
    archive::ObjectDict d;
    if (a.font) d.emplace_back("NSFont", std::make_shared<NSFontCodable>(*a.font));
    if (a.foreground) d.emplace_back("NSColor", std::make_shared<NSColorCodable>(*a.foreground));
    if (a.background) d.emplace_back("NSBackgroundColor", std::make_shared<NSColorCodable>(*a.background));
    if (a.underline) d.emplace_back("NSUnderline", archive::Number{plist::Value(a.underline)});
    if (a.strikethrough) d.emplace_back("NSStrikethrough", archive::Number{plist::Value(a.strikethrough)});
    return archive::Object(std::move(d));
}

// Attributes we do not draw are dropped, as are values of the wrong kind.
TextAttributes attributesFrom(const archive::ObjectDict& d) {
    TextAttributes a;
    // If a key occurs twice, the last value of the right kind wins.
    for (const auto& [key, value] : d) {
        if (!key.isString()) continue;
        const std::string& k = key.string();
        if (k == "NSFont") {
            if (auto f = value.as<NSFontCodable>()) a.font = f->font;
        } else if (k == "NSColor") {
            if (auto c = value.as<NSColorCodable>()) a.foreground = c->color;
        } else if (k == "NSBackgroundColor") {
            if (auto c = value.as<NSColorCodable>()) a.background = c->color;
        } else if (k == "NSUnderline") {
            if (value.isNumber()) a.underline = value.number().value.intValue();
        } else if (k == "NSStrikethrough") {
            if (value.isNumber()) a.strikethrough = value.number().value.intValue();
        }
    }
    return a;
}

// --- Run table ("NSAttributeInfo") -------------------------------------------
// Pairs of (run length, attribute index), each an unsigned number in groups
// of 7 bits, low group first, the high bit set on every byte but the last.

void putVarint(plist::Data& out, std::uint64_t v) {
    // 300 is written as the bytes AC 02: its low seven bits, 2C, with the high bit set, then 300
    // >> 7 = 2. Zero still takes one byte.
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// Moves pos past the bytes it reads, so successive calls walk the table; returns false when the
// input ends inside a number or the number does not fit 64 bits. AC 02 gives 44 + (2 << 7) = 300.
bool getVarint(const plist::Data& in, std::size_t& pos, std::uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; pos < in.size(); shift += 7) {
        const std::uint8_t b = in[pos++];
        // At shift 63 only one bit is left, so the tenth byte may add 0 or 1 and an eleventh is
        // refused. The test has to come before the shift, because shifting a 64-bit value by 64 or
        // more is undefined.
        if (shift > 63 || (shift == 63 && (b & 0x7F) > 1)) return false;
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Runs as written: within the text, none empty, covering all of it (a gap at
// the end is filled with a run without attributes).
std::vector<AttributeRun> coveringRuns(const AttributedString& s) {
    const std::size_t total = utf16Length(s.text);
    std::vector<AttributeRun> out;
    std::size_t used = 0;
    for (const auto& r : s.runs) {
        // Clamping to what is left keeps used from passing total, so the subtraction cannot wrap.
        // Over 10 units, runs of 4, 0 and 9 become 4 and 6.
        const std::size_t len = std::min(r.length, total - used);
        if (len == 0) continue;
        out.push_back({len, r.attributes});
        used += len;
    }
    // A text without usable runs stays without them, which the encoder writes as an empty
    // dictionary.
    if (used < total && !out.empty()) out.push_back({total - used, {}});
    return out;
}

}  // namespace

// One ASCII letter, a two-byte letter and a four-byte emoji are 7 bytes but 1 + 1 + 2 = 4 units.
std::size_t utf16Length(const std::string& utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = utf8SequenceLength(utf8, i);
        if (n == 0) {
            ++units;  // a stray byte counts as one unit
            ++i;
        } else {
            units += n == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
            i += n;
        }
    }
    return units;
}

// --- NSFont --------------------------------------------------------------------

void NSFontCodable::encodeWithCoder(archive::Encoder& coder) const {
    coder.encodeObject("NSName", archive::Object(font.name));
    coder.encodeDouble("NSSize", font.size);
    coder.encodeInt32("NSfFlags", font.flags);
}

archive::CodablePtr NSFontCodable::initWithCoder(archive::Decoder& coder) {
    Font f;
    const archive::Object name = coder.decodeObject("NSName");
    // A missing name is accepted and leaves the font's initial one; a name of another kind fails
    // the decoding.
    if (name.isString()) {
        f.name = name.string();
    } else if (!name.isNil()) {
        coder.fail("NSName is not a string");
        return nullptr;
    }
    f.size = coder.decodeDouble("NSSize");
    f.flags = coder.decodeInt32("NSfFlags");
    return std::make_shared<NSFontCodable>(std::move(f));
}

// --- NSAttributedString ----------------------------------------------------------

std::vector<std::string> NSAttributedStringCodable::classChain() const {
    // The chain runs from the object's own class up to the root class.
    if (isMutable) return {"NSMutableAttributedString", "NSAttributedString", "NSObject"};
    return {"NSAttributedString", "NSObject"};
}

// Picks the smallest of three forms: an empty dictionary for no runs, a single dictionary for one
// run, or an array of dictionaries with a run table for more. initWithCoder reads all three.
void NSAttributedStringCodable::encodeWithCoder(archive::Encoder& coder) const {
    coder.encodeObject("NSString", archive::Object(value.text));
    const std::vector<AttributeRun> runs = coveringRuns(value);
    if (runs.empty()) {
        coder.encodeObject("NSAttributes", archive::Object(archive::ObjectDict{}));
        return;
    }
    if (runs.size() == 1) {
        coder.encodeObject("NSAttributes", attributesObject(runs[0].attributes));
        return;
    }
    // Each distinct set of attributes is written once; runs refer to it by index.
    std::vector<TextAttributes> table;
    plist::Data info;
    for (const auto& r : runs) {
        auto it = std::find(table.begin(), table.end(), r.attributes);
        // The index is taken before push_back, which may invalidate the iterator; for a new set it
        // equals the old table size, the very place the set then gets. Runs A, B, A of lengths 3,
        // 2, 4 give the table A, B and the pairs 3,0 2,1 4,0.
        const std::size_t index = static_cast<std::size_t>(it - table.begin());
        if (it == table.end()) table.push_back(r.attributes);
        putVarint(info, r.length);
        putVarint(info, index);
    }
    archive::ObjectArray dicts;
    dicts.reserve(table.size());
    for (const auto& a : table) dicts.push_back(attributesObject(a));
    coder.encodeObject("NSAttributes", archive::Object(std::move(dicts)));
    coder.encodeObject("NSAttributeInfo", archive::Object(std::move(info)));
}

archive::CodablePtr NSAttributedStringCodable::initWithCoder(archive::Decoder& coder) {
    AttributedString s;
    // Both class names are registered with this one function, so the name in the archive decides
    // whether the string is mutable.
    const bool isMutable = coder.className() != "NSAttributedString";
    const archive::Object text = coder.decodeObject("NSString");
    if (text.isString()) {
        s.text = text.string();
    } else if (!text.isNil()) {
        coder.fail("NSString is not a string");
        return nullptr;
    }
    const std::size_t total = utf16Length(s.text);
    const archive::Object attrs = coder.decodeObject("NSAttributes");

    if (attrs.isDict()) {
        // One set of attributes for the whole text; none at all reads as no runs.
        TextAttributes a = attributesFrom(attrs.dict());
        if (total > 0 && a != TextAttributes{}) s.runs.push_back({total, std::move(a)});
    } else if (attrs.isArray()) {
        // The table keeps the array's order, since the runs refer to its entries by position.
        std::vector<TextAttributes> table;
        for (const auto& item : attrs.array()) {
            if (!item.isDict()) {
                coder.fail("NSAttributes holds a value that is not a dictionary");
                return nullptr;
            }
            table.push_back(attributesFrom(item.dict()));
        }
        const archive::Object infoObject = coder.decodeObject("NSAttributeInfo");
        // The run table is accepted either as an archived data object or as plain bytes under the
        // same key.
        const plist::Data info =
            infoObject.isData() ? infoObject.data() : coder.decodeBytes("NSAttributeInfo");
        if (info.empty()) {
            // Without a run table, a single set of attributes can only mean the whole text, but
            // several sets could not be assigned to any part of it.
            if (table.size() > 1) {
                coder.fail("NSAttributeInfo is missing");
                return nullptr;
            }
            if (table.size() == 1 && total > 0 && table[0] != TextAttributes{})
                s.runs.push_back({total, table[0]});
        } else {
            std::size_t pos = 0, used = 0;
            while (pos < info.size()) {
                std::uint64_t length = 0, index = 0;
                if (!getVarint(info, pos, length) || !getVarint(info, pos, index)) {
                    coder.fail("NSAttributeInfo is malformed");
                    return nullptr;
                }
                // Checked before the zero-length test below, so even an empty run must name an
                // existing entry.
                if (index >= table.size()) {
                    coder.fail("NSAttributeInfo refers to attributes " + std::to_string(index) + " of " +
                               std::to_string(table.size()));
                    return nullptr;
                }
                // Comparing with what is left avoids adding a 64-bit length from the file to used,
                // a sum that could wrap round and pass.
                if (length > total - used) {
                    coder.fail("attribute runs are longer than the text");
                    return nullptr;
                }
                if (length == 0) continue;
                used += static_cast<std::size_t>(length);
                s.runs.push_back({static_cast<std::size_t>(length), table[index]});
            }
            // Runs of 3 and 2 over a text of 9 units are followed by one of 4 without attributes,
            // so any runs kept cover the whole text.
            if (used < total && !s.runs.empty()) s.runs.push_back({total - used, {}});
        }
    } else if (!attrs.isNil()) {
        coder.fail("NSAttributes is neither a dictionary nor an array");
        return nullptr;
    }
    return std::make_shared<NSAttributedStringCodable>(std::move(s), isMutable);
}

plist::Data archiveAttributedString(const AttributedString& s) {
    return archive::KeyedArchiver::archivedDataWithRootObject(std::make_shared<NSAttributedStringCodable>(s));
}

Result<AttributedString> unarchiveAttributedString(const plist::Data& bytes) {
    auto root = archive::KeyedUnarchiver::unarchiveObjectWithData(bytes);
    if (!root) return Error{root.error()};
    if (auto s = root->as<NSAttributedStringCodable>()) return s->value;
    // An archive of a bare string is accepted too and becomes text without attributes.
    if (root->isString()) return AttributedString::plain(root->string());
    return Error{"the archive does not hold an attributed string"};
}

}  // namespace bv

namespace bv::archive {

// Defined here rather than with the codec: the archive layer knows no classes
// of its own, and the shared registry starts with the text classes.
ClassRegistry& ClassRegistry::shared() {
    // Never destroyed: decoders on other threads may still use it at exit.
    static ClassRegistry* registry = [] {
        // The static's initialiser runs once, even if several threads make the first call
        // together. The four text names match those settingsRegistry adds to its own registries.
        auto* r = new ClassRegistry;
        r->add("NSColor", &NSColorCodable::initWithCoder);
        r->add("NSFont", &NSFontCodable::initWithCoder);
        r->add("NSAttributedString", &NSAttributedStringCodable::initWithCoder);
        r->add("NSMutableAttributedString", &NSAttributedStringCodable::initWithCoder);
        return r;
    }();
    return *registry;
}

}  // namespace bv::archive
