/*
 * Turns attributed strings into Pango layouts and measures them. createLayout first has the text
 * made valid UTF-8 with run ends as byte offsets, then lays each run's font, colours and lines
 * over that byte range as Pango attributes. Font names go through fontFaceForName, which asks
 * fontconfig's installed faces first and otherwise reads family, weight, slant and width out of
 * the name itself. Text that no run covers keeps the base font set on the layout.
 */
#include "core/render/PangoText.h"

#include <glib-object.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/render/FontNames.h"

namespace bv::render {

// Drops one reference; the layout goes when the last holder lets go. The null test lets the
// deleter be called directly on an empty pointer.
void GObjectUnref::operator()(void* p) const {
    if (p) g_object_unref(p);
}

namespace {

constexpr double kDefaultFontSize = 12.0;
constexpr const char* kDefaultFontName = "Helvetica";

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "TimesNewRoman" -> "Times New Roman", so fontconfig's aliases can match it.
std::string splitCamelCase(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool upper = c >= 'A' && c <= 'Z';
        if (upper && i > 0) {
            char prev = s[i - 1];
            bool prevLower = prev >= 'a' && prev <= 'z';
            bool nextLower = i + 1 < s.size() && s[i + 1] >= 'a' && s[i + 1] <= 'z';
            bool prevUpper = prev >= 'A' && prev <= 'Z';
            if (prevLower || (prevUpper && nextLower)) out += ' ';
        }
        out += c;
    }
    return out;
}

// ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is invalid.
std::size_t validSequence(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else
        return 0;
    if (left < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by n. It rejects overlong forms: C0 80
    // decodes to 0, below 0x80. Surrogates (ED A0 80 is U+D800) and values above U+10FFFF are
    // refused too.
    static constexpr std::array<std::uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// A null font, or one with an empty name, means Helvetica; a size that is not a finite positive
// number means 12.
void setFont(PangoFontDescription* desc, const Font* font) {
    FontFace face = fontFaceForName(font && !font->name.empty() ? font->name : kDefaultFontName);
    pango_font_description_set_family(desc, face.families.c_str());
    pango_font_description_set_weight(desc, face.weight);
    pango_font_description_set_style(desc, face.style);
    pango_font_description_set_stretch(desc, face.stretch);
    double size = font && std::isfinite(font->size) && font->size > 0 ? font->size : kDefaultFontSize;
    // Absolute size: one point is one pixel, whatever resolution the context has.
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
}

// Maps 0 to 1 onto Pango's 16-bit range: 0.5 gives 32768. Infinity becomes 0 like NaN, not full
// intensity, because it is caught before the clamp.
guint16 channel(double v) {
    if (!std::isfinite(v)) v = 0;
    return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
}

// The range is in bytes of the layout's text, end exclusive. The list takes ownership of attr, so
// callers must not free it.
void insert(PangoAttrList* list, PangoAttribute* attr, std::size_t start, std::size_t end) {
    attr->start_index = static_cast<guint>(start);
    attr->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attr);
}

PangoUnderline underlineFor(int style) {
    // Only the low byte chooses the line, so flags in higher bits are ignored: 0x109 is still
    // double.
    switch (style & 0xFF) {
        case 0:
            return PANGO_UNDERLINE_NONE;
        case 0x09:
            return PANGO_UNDERLINE_DOUBLE;
        default:
            return PANGO_UNDERLINE_SINGLE;
    }
}

// fontconfig's width scale to Pango's stretch steps, nearest step.
PangoStretch stretchForWidth(int width) {
    // Must stay in the order of Pango's stretch enum, since the index is added to its first value.
    // A tie keeps the narrower step: 81 lies 6 from both 75 and 87 and gives 75, condensed.
    static constexpr int kWidths[] = {50, 63, 75, 87, 100, 113, 125, 150, 200};
    int best = 0;
    for (int i = 1; i < 9; ++i)
        if (std::abs(kWidths[i] - width) < std::abs(kWidths[best] - width)) best = i;
    return static_cast<PangoStretch>(PANGO_STRETCH_ULTRA_CONDENSED + best);
}

}  // namespace

FontFace fontFaceForName(const std::string& name) {
    FontFace face;
    // An installed face is asked for by what fontconfig records for it, so
    // Pango picks that very face (the font editor stores these names).
    if (auto installed = installedFaceForPostScriptName(name)) {
        face.families = installed->family;
        face.weight = static_cast<PangoWeight>(installed->weight);
        face.style = installed->italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL;
        face.stretch = stretchForWidth(installed->width);
        return face;
    }
    std::string_view family = name;
    std::string_view styleName;
    // Splits at the first dash. A name that begins with a dash is kept whole as the family, and
    // without a style part the face stays regular.
    if (auto dash = name.find('-'); dash != std::string::npos && dash > 0) {
        family = std::string_view(name).substr(0, dash);
        styleName = std::string_view(name).substr(dash + 1);
    }
    std::string_view base = family;
    // PSMT has to be tested before MT, which it also ends in; otherwise "TimesNewRomanPSMT" would
    // keep its "PS".
    if (endsWith(base, "PSMT"))
        base.remove_suffix(4);
    else if (endsWith(base, "MT"))
        base.remove_suffix(2);
    else if (endsWith(base, "PS"))
        base.remove_suffix(2);
    // Pango tries families in order, so the name as stored comes before the spaced guess.
    // "Helvetica" is unchanged by the splitting and is listed once.
    face.families = std::string(family);
    std::string spaced = splitCamelCase(base);
    if (spaced != family) face.families += "," + spaced;

    std::string style = lower(styleName);
    auto has = [&](std::string_view word) { return style.find(word) != std::string::npos; };
    // Words are found anywhere in the style, so longer ones come before those they contain:
    // "ultralight" before "light", "semibold" and "extrabold" before "bold".
    if (has("ultralight") || has("thin") || has("hairline"))
        face.weight = PANGO_WEIGHT_ULTRALIGHT;
    else if (has("light"))
        face.weight = PANGO_WEIGHT_LIGHT;
    else if (has("semibold") || has("demibold") || has("demi"))
        face.weight = PANGO_WEIGHT_SEMIBOLD;
    else if (has("extrabold") || has("ultrabold"))
        face.weight = PANGO_WEIGHT_ULTRABOLD;
    else if (has("black") || has("heavy"))
        face.weight = PANGO_WEIGHT_HEAVY;
    else if (has("bold"))
        face.weight = PANGO_WEIGHT_BOLD;
    else if (has("medium"))
        face.weight = PANGO_WEIGHT_MEDIUM;
    // Slant and width are tested apart from weight, so "BoldItalic" sets both bold and italic.
    if (has("italic"))
        face.style = PANGO_STYLE_ITALIC;
    else if (has("oblique"))
        face.style = PANGO_STYLE_OBLIQUE;
    if (has("condensed") || has("narrow"))
        face.stretch = PANGO_STRETCH_CONDENSED;
    else if (has("expanded") || has("extended"))
        face.stretch = PANGO_STRETCH_EXPANDED;
    return face;
}

// For "a", an emoji and "b" with run lengths 2 and 2, the marks are (1,1), (3,5), (4,6). The first
// run ends inside the emoji and moves to byte 5; the second ends at byte 6.
RunBytes byteOffsetsOfRuns(const AttributedString& s) {
    RunBytes out;
    out.text.reserve(s.text.size());
    // UTF-16 offset reached after each output character, to place run ends.
    std::vector<std::pair<std::size_t, std::size_t>> marks;  // (utf16 end, byte end)
    const auto* p = reinterpret_cast<const unsigned char*>(s.text.data());
    std::size_t left = s.text.size(), units = 0;
    while (left > 0) {
        std::size_t n = validSequence(p, left);
        if (n == 0 || (n == 1 && p[0] == 0)) {
            out.text += "\xEF\xBF\xBD";  // U+FFFD; a NUL too, which would end the text for Pango
            units += 1;
            // Skips a single byte, so decoding picks up again at the next one: E2 82 41 gives two
            // replacement characters, then "A".
            n = 1;
        } else {
            out.text.append(reinterpret_cast<const char*>(p), n);
            // Characters of four bytes lie above U+FFFF and take a surrogate pair in UTF-16.
            units += n == 4 ? 2 : 1;
        }
        marks.emplace_back(units, out.text.size());
        p += n;
        left -= n;
    }
    // Run ends do not go backwards, so m carries on from run to run and the marks are walked once.
    // A run reaching past the text ends at the text's end.
    std::size_t end16 = 0, m = 0;
    for (const auto& run : s.runs) {
        end16 += run.length;
        while (m < marks.size() && marks[m].first < end16) ++m;
        out.runEnds.push_back(m < marks.size() ? marks[m].second : out.text.size());
    }
    return out;
}

LayoutPtr createLayout(const AttributedString& s, bool antialias) {
    PangoFontMap* fontMap = pango_cairo_font_map_get_default();  // per thread
    PangoContext* context = pango_font_map_create_context(fontMap);
    pango_cairo_context_set_resolution(context, 72.0);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinting would fit metrics and outlines to the pixel grid; with it off, and glyph positions
    // left unrounded below, advances keep their fractions.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);

    LayoutPtr layout(pango_layout_new(context));
    // The layout holds its own reference to the context. The font map is borrowed from Pango and
    // must not be released here.
    g_object_unref(context);

    RunBytes bytes = byteOffsetsOfRuns(s);
    // From the cleaned text, not s.text: the run ends are offsets into this copy, which is longer
    // when bytes were replaced.
    pango_layout_set_text(layout.get(), bytes.text.data(), static_cast<int>(bytes.text.size()));

    PangoFontDescription* base = pango_font_description_new();
    setFont(base, nullptr);
    pango_layout_set_font_description(layout.get(), base);
    pango_font_description_free(base);

    PangoAttrList* list = pango_attr_list_new();
    // Text without a colour is black; the layout's default already is.
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.runs.size() && start < bytes.text.size(); ++i) {
        std::size_t end = std::min(bytes.runEnds[i], bytes.text.size());
        // Two runs that end inside the same character get the same byte end; the later one has
        // nothing left to cover.
        if (end <= start) continue;
        const TextAttributes& a = s.runs[i].attributes;
        if (a.font) {
            PangoFontDescription* desc = pango_font_description_new();
            setFont(desc, &*a.font);
            insert(list, pango_attr_font_desc_new(desc), start, end);
            // The attribute holds its own copy of the description.
            pango_font_description_free(desc);
        }
        if (a.foreground) {
            const Color& c = *a.foreground;
            insert(list, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)), start,
                   end);
            // Pango takes an alpha of 0 as not set and would draw opaque, so full transparency is
            // sent as 1. A NaN alpha fails this test and stays opaque.
            if (c.alpha < 1.0)
                insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha))), start,
                       end);
        }
        if (a.background) {
            const Color& c = *a.background;
            insert(list, pango_attr_background_new(channel(c.red), channel(c.green), channel(c.blue)), start,
                   end);
            // The same floor of 1 as for the foreground.
            if (c.alpha < 1.0)
                insert(list, pango_attr_background_alpha_new(std::max<guint16>(1, channel(c.alpha))), start,
                       end);
        }
        if (a.underline != 0) insert(list, pango_attr_underline_new(underlineFor(a.underline)), start, end);
        if (a.strikethrough != 0) insert(list, pango_attr_strikethrough_new(TRUE), start, end);
        start = end;
    }
    pango_layout_set_attributes(layout.get(), list);
    // The layout keeps its own reference to the list.
    pango_attr_list_unref(list);
    return layout;
}

// Pango reports units of 1/1024 pixel; dividing as doubles keeps the fraction, so 14848 gives
// 14.5.
void logicalSize(PangoLayout* layout, double& width, double& height) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    width = static_cast<double>(logical.width) / PANGO_SCALE;
    height = static_cast<double>(logical.height) / PANGO_SCALE;
}

}  // namespace bv::render

// fontconfig and Pango keep process-wide caches that live until exit; under
// LeakSanitizer they would fail every program that once laid out text.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(BV_ASAN)
#define BV_ASAN 1
#endif
#ifdef BV_ASAN
// LeakSanitizer looks this function up by its unmangled name. Each pattern is matched against the
// allocation's stack, so a leak reached through one of these libraries goes unreported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n"
           "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libfreetype.so\n";
}
#endif
