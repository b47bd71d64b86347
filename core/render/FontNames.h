// The one mapping between the faces a font chooser offers (family, style,
// weight, slant, width) and the PostScript names that settings files store
// for fonts. Both directions ask fontconfig, which is also where Pango finds
// the faces it draws, so a face chosen in the editor is the face the
// watermark is drawn with.
//
// Weights are on the OpenType scale (400 regular, 700 bold) and widths on
// fontconfig's (100 normal, 75 condensed), the scales Qt uses too.
//
// Thread contract: callable from any thread; answers are cached behind a
// mutex for the life of the process (fonts installed meanwhile are not seen).
#pragma once

#include <optional>
#include <string>

namespace bv::render {

struct InstalledFace {
    std::string postScriptName;
    std::string family;  // fontconfig's first family name, e.g. "DejaVu Sans"
    std::string style;   // its first style name, e.g. "Bold Oblique"
    int weight = 400;
    bool italic = false;  // italic or oblique
    int width = 100;
    friend bool operator==(const InstalledFace&, const InstalledFace&) = default;
};

struct FaceRequest {
    std::string family;
    std::string style;  // may be empty: weight, italic and width decide
    int weight = 400;
    bool italic = false;
    int width = 100;
};

// The installed face with this PostScript name; none when no font has it.
std::optional<InstalledFace> installedFaceForPostScriptName(const std::string& postScriptName);

// The installed face that answers a request: the family's face with that
// style name, else the family's face nearest in slant, weight and width, else
// the face fontconfig substitutes for the family (what Pango would draw).
// None only when fontconfig knows no font at all.
std::optional<InstalledFace> installedFaceFor(const FaceRequest& request);

// The face the renderer draws a stored font name in: the installed face of
// that name, else the face fontconfig gives for the family and style read
// from the name ("Helvetica-Bold" is drawn in what stands in for Helvetica,
// bold). None only when fontconfig knows no font at all.
std::optional<InstalledFace> faceDrawnFor(const std::string& postScriptName);

}  // namespace bv::render
