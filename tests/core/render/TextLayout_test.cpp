// The watermark text with Pango: run offsets from UTF-16 lengths, font names
// in PostScript style as archives record them, and the natural size that
// everyone places with.
#include "core/render/TextLayout.h"

#include <gtest/gtest.h>

#include "core/render/PangoText.h"

namespace bv {
namespace {

AttributedString withRuns(std::string text, std::vector<AttributeRun> runs) {
    return {std::move(text), std::move(runs)};
}

TextAttributes font(const std::string& name, double size) {
    TextAttributes a;
    a.font = Font{name, size};
    return a;
}

TEST(TextLayout, RunLengthsInUtf16BecomeByteOffsets) {
    struct Case {
        std::string text;
        std::vector<std::size_t> lengths;
        std::vector<std::size_t> ends;
    } cases[] = {
        {"abc", {1, 2}, {1, 3}},
        // "©" is 2 bytes, 1 unit; "ë" 2 bytes, 1 unit; the camera 4 bytes, 2 units.
        {"\xC2\xA9 2026 Zo\xC3\xAB \xF0\x9F\x93\xB7", {6, 5, 2}, {7, 13, 17}},
        // A run ending inside a surrogate pair ends after the whole character.
        {"a\xF0\x9F\x93\xB7z", {2, 2}, {5, 6}},
        // Runs longer than the text stop at its end.
        {"ab", {5}, {2}},
    };
    for (const auto& c : cases) {
        std::vector<AttributeRun> runs;
        for (auto n : c.lengths) runs.push_back({n, {}});
        auto r = render::byteOffsetsOfRuns(withRuns(c.text, runs));
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.runEnds, c.ends) << c.text;
    }
}

TEST(TextLayout, InvalidBytesAndNulsBecomeReplacementCharacters) {
    auto r = render::byteOffsetsOfRuns(withRuns(std::string("a\xFF"
                                                            "b\0c",
                                                            5),
                                                {{2, {}}, {3, {}}}));
    EXPECT_EQ(r.text,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c");
    EXPECT_EQ(r.runEnds, (std::vector<std::size_t>{4, 9}));
    EXPECT_GT(naturalSizeOfAttributedString(withRuns(std::string("a\xFF"
                                                                 "b\0c",
                                                                 5),
                                                     {}))
                  .width,
              0.0);
}

TEST(TextLayout, PostScriptNamesMapToFamilyWeightAndStyle) {
    struct Case {
        const char* name;
        const char* families;
        PangoWeight weight;
        PangoStyle style;
    } cases[] = {
        {"Helvetica", "Helvetica", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
        {"Helvetica-Bold", "Helvetica", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
        {"Helvetica-BoldOblique", "Helvetica", PANGO_WEIGHT_BOLD, PANGO_STYLE_OBLIQUE},
        {"TimesNewRomanPS-ItalicMT", "TimesNewRomanPS,Times New Roman", PANGO_WEIGHT_NORMAL,
         PANGO_STYLE_ITALIC},
        {"ArialMT", "ArialMT,Arial", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
        {"HelveticaNeue-Light", "HelveticaNeue,Helvetica Neue", PANGO_WEIGHT_LIGHT, PANGO_STYLE_NORMAL},
        {"Menlo-Regular", "Menlo", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    };
    for (const auto& c : cases) {
        auto face = render::fontFaceForName(c.name);
        EXPECT_EQ(face.families, c.families) << c.name;
        EXPECT_EQ(face.weight, c.weight) << c.name;
        EXPECT_EQ(face.style, c.style) << c.name;
    }
}

// The logical size: the line's height, whatever the glyphs' ink covers, so
// "ace" and "Ág" of one font stand equally high.
TEST(TextLayout, NaturalSizeIsTheLogicalSize) {
    NSSize plain = naturalSizeOfAttributedString(AttributedString::plain("MyWatermark"));
    EXPECT_GT(plain.width, 40);
    EXPECT_GE(plain.height, 11);
    EXPECT_LE(plain.height, 16);
    EXPECT_EQ(naturalSizeOfAttributedString(AttributedString::plain("ace")).height,
              naturalSizeOfAttributedString(AttributedString::plain("\xC3\x81g")).height);

    // Twice the points, twice the size; a bigger run raises the whole line.
    NSSize big = naturalSizeOfAttributedString(withRuns("MyWatermark", {{11, font("Helvetica", 24)}}));
    EXPECT_NEAR(big.width, 2 * plain.width, 2);
    EXPECT_NEAR(big.height, 2 * plain.height, 2);
    NSSize mixed =
        naturalSizeOfAttributedString(withRuns("MyWatermark", {{2, font("Helvetica", 24)}, {9, {}}}));
    EXPECT_NEAR(mixed.height, big.height, 1);
    EXPECT_LT(mixed.width, big.width);
    EXPECT_GT(
        naturalSizeOfAttributedString(withRuns("MyWatermark", {{11, font("Helvetica-Bold", 12)}})).width,
        plain.width);

    // Two lines stand twice as high.
    EXPECT_NEAR(naturalSizeOfAttributedString(AttributedString::plain("a\nb")).height, 2 * plain.height, 1);
    EXPECT_EQ(naturalSizeOfAttributedString(AttributedString::plain("")), (NSSize{0, 0}));
}

// The text is never read as markup.
TEST(TextLayout, MarkupInTheTextStaysText) {
    NSSize tagged = naturalSizeOfAttributedString(AttributedString::plain("<b>x</b>"));
    NSSize x = naturalSizeOfAttributedString(AttributedString::plain("x"));
    EXPECT_GT(tagged.width, 4 * x.width);
    EXPECT_GT(naturalSizeOfAttributedString(AttributedString::plain("&amp;<span size='99999'>")).width, 0);
}

}  // namespace
}  // namespace bv
