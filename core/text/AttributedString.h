// Styled text: UTF-8 text plus runs of attributes, with the archive classes
// NSAttributedString / NSMutableAttributedString and NSFont.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/text/Color.h"

namespace bv {

struct Font {
    std::string name;   // PostScript-style name as the platform records it, e.g. "Helvetica-Bold"
    double size = 12.0;  // points; one point is one pixel when drawn
    int flags = 16;      // "NSfFlags", kept as read
    friend bool operator==(const Font&, const Font&) = default;
};

struct TextAttributes {
    std::optional<Font> font;              // "NSFont"
    std::optional<Color> foreground;       // "NSColor"
    std::optional<Color> background;       // "NSBackgroundColor"
    int underline = 0;                     // "NSUnderline" style, 0 = none
    int strikethrough = 0;                 // "NSStrikethrough" style, 0 = none
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

struct AttributeRun {
    std::size_t length = 0;  // in UTF-16 code units, as the platform counts
    TextAttributes attributes;
    friend bool operator==(const AttributeRun&, const AttributeRun&) = default;
};

struct AttributedString {
    std::string text;  // UTF-8
    // Runs cover the text in order; their lengths add up to utf16Length(text).
    // Empty runs means "no attributes" (drawn as Helvetica 12 pt, black).
    std::vector<AttributeRun> runs;

    static AttributedString plain(std::string t) { return {std::move(t), {}}; }
    bool empty() const { return text.empty(); }
    friend bool operator==(const AttributedString&, const AttributedString&) = default;
};

// Number of UTF-16 code units of a UTF-8 string (invalid bytes count as one).
std::size_t utf16Length(const std::string& utf8);

class NSAttributedStringCodable : public archive::Codable {
public:
    explicit NSAttributedStringCodable(AttributedString s = {}, bool isMutable = true)
        : value(std::move(s)), isMutable(isMutable) {}
    std::string className() const override {
        return isMutable ? "NSMutableAttributedString" : "NSAttributedString";
    }
    std::vector<std::string> classChain() const override;
    void encodeWithCoder(archive::Encoder& coder) const override;
    static archive::CodablePtr initWithCoder(archive::Decoder& coder);
    AttributedString value;
    bool isMutable;
};

class NSFontCodable : public archive::Codable {
public:
    explicit NSFontCodable(Font f = {}) : font(std::move(f)) {}
    std::string className() const override { return "NSFont"; }
    void encodeWithCoder(archive::Encoder& coder) const override;
    static archive::CodablePtr initWithCoder(archive::Decoder& coder);
    Font font;
};

plist::Data archiveAttributedString(const AttributedString& s);
Result<AttributedString> unarchiveAttributedString(const plist::Data& bytes);

}  // namespace bv
