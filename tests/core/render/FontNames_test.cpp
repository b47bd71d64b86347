#include "core/render/FontNames.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/render/PangoText.h"

namespace bv::render {
namespace {

// Every installed face once, as fontconfig lists it, that has the glyphs of
// the sample text (a fallback face for other scripts is drawn in another
// face for Latin letters, rightly).
std::vector<InstalledFace> installedFaces() {
    FcInit();
    FcPattern* all = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_CHARSET, static_cast<char*>(nullptr));
    FcFontSet* set = FcFontList(nullptr, all, objects);
    std::vector<InstalledFace> faces;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_POSTSCRIPT_NAME, 0, &name) != FcResultMatch) continue;
        FcCharSet* chars = nullptr;
        if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch) continue;
        bool covers = true;
        for (const char c : std::string("Watermark")) covers = covers && FcCharSetHasChar(chars, FcChar32(c));
        if (!covers) continue;
        if (auto face = installedFaceForPostScriptName(reinterpret_cast<const char*>(name)))
            faces.push_back(*face);
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
    return faces;
}

// The PostScript name of the face Pango draws the first glyphs of a
// watermark in, set in this font.
std::string drawnFace(const std::string& postScriptName) {
    AttributedString s;
    s.text = "Watermark";
    TextAttributes a;
    a.font = Font{postScriptName, 24.0};
    s.runs.push_back({utf16Length(s.text), a});
    LayoutPtr layout = createLayout(s);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    if (!line || !line->runs) return {};
    auto* run = static_cast<PangoLayoutRun*>(line->runs->data);
    auto* font = PANGO_FC_FONT(run->item->analysis.font);
    FcChar8* name = nullptr;
    if (FcPatternGetString(pango_fc_font_get_pattern(font), FC_POSTSCRIPT_NAME, 0, &name) != FcResultMatch)
        return {};
    return reinterpret_cast<const char*>(name);
}

// A face chosen by family and style is stored under a name that gives back
// that face, and the watermark is drawn in it: a chooser and the renderer
// cannot drift apart.
TEST(FontNames, EveryInstalledFaceRoundTripsAndIsTheFaceDrawn) {
    auto faces = installedFaces();
    ASSERT_FALSE(faces.empty()) << "no fonts installed";
    std::map<std::pair<std::string, std::string>, int> sameNamed;
    for (const auto& f : faces) ++sameNamed[{f.family, f.style}];
    int checked = 0;
    for (const auto& face : faces) {
        // Two files naming one family and style cannot be told apart by a chooser either.
        if (sameNamed[{face.family, face.style}] > 1) continue;
        auto chosen = installedFaceFor({face.family, face.style, 400, false, 100});
        ASSERT_TRUE(chosen) << face.postScriptName;
        EXPECT_EQ(chosen->postScriptName, face.postScriptName) << face.family << " " << face.style;
        EXPECT_EQ(drawnFace(face.postScriptName), face.postScriptName) << face.family << " " << face.style;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(FontNames, WithoutAStyleNameTheNearestFaceOfTheFamily) {
    auto regular = installedFaceForPostScriptName("DejaVuSans");
    if (!regular) GTEST_SKIP() << "DejaVu Sans is not installed";
    struct Case {
        int weight;
        bool italic;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {400, false, 100, "DejaVuSans"},
        {700, false, 100, "DejaVuSans-Bold"},
        {700, true, 100, "DejaVuSans-BoldOblique"},
        {400, true, 100, "DejaVuSans-Oblique"},
        {700, false, 75, "DejaVuSansCondensed-Bold"},
    };
    for (const Case& c : cases) {
        // The set-up installs every face of the table (fonts-dejavu-extra);
        // elsewhere a face that is missing cannot be the nearest.
        if (!installedFaceForPostScriptName(c.expected)) continue;
        auto face = installedFaceFor({"DejaVu Sans", "", c.weight, c.italic, c.width});
        ASSERT_TRUE(face);
        EXPECT_EQ(face->postScriptName, c.expected)
            << c.weight << (c.italic ? " italic" : "") << " " << c.width;
    }
}

TEST(FontNames, UnknownNamesAndFamilies) {
    EXPECT_FALSE(installedFaceForPostScriptName("NoSuchFont-Bold"));
    EXPECT_FALSE(installedFaceForPostScriptName(""));
    // A family that is not installed answers with the face that stands in for it.
    auto stand = installedFaceFor({"No Such Family", "", 400, false, 100});
    ASSERT_TRUE(stand);
    EXPECT_FALSE(stand->postScriptName.empty());
    EXPECT_EQ(drawnFace(stand->postScriptName), stand->postScriptName);
}

// Names of faces not installed (settings files from elsewhere) are drawn in
// the face that stands in for them, and the editor shows that very face.
TEST(FontNames, FaceDrawnForANameNotInstalled) {
    for (const char* name : {"Helvetica-Bold", "Helvetica", "NoSuchFont-Italic", ""}) {
        auto face = faceDrawnFor(name);
        ASSERT_TRUE(face) << name;
        EXPECT_EQ(drawnFace(*name ? name : "Helvetica"), face->postScriptName) << name;
    }
    auto bold = faceDrawnFor("Helvetica-Bold");
    EXPECT_GE(bold->weight, 600);
    if (auto installed = faceDrawnFor("DejaVuSans-Bold")) {
        EXPECT_EQ(installed->postScriptName, "DejaVuSans-Bold");
    }
}

}  // namespace
}  // namespace bv::render
