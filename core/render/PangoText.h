// Building Pango layouts from attributed strings, shared by measuring and
// drawing so both see exactly the same text. Every call uses the calling
// thread's own Pango font map, so export workers never share Pango state.
#pragma once

#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "core/text/AttributedString.h"

namespace bv::render {

struct GObjectUnref {
    void operator()(void* p) const;
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

// Family list and weight/style parsed from a PostScript-style font name:
// "Helvetica-Bold" -> "Helvetica", bold; "TimesNewRomanPSMT" -> "TimesNewRomanPSMT,Times New Roman".
struct FontFace {
    std::string families;  // comma-separated, as Pango takes it
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    PangoStyle style = PANGO_STYLE_NORMAL;
    PangoStretch stretch = PANGO_STRETCH_NORMAL;
};
FontFace fontFaceForName(const std::string& postScriptName);

// The text made valid UTF-8 (each invalid byte becomes U+FFFD) with the byte
// offset at which each run ends. Run lengths count UTF-16 code units; a run end
// that falls inside a character moves to that character's end.
struct RunBytes {
    std::string text;
    std::vector<std::size_t> runEnds;
};
RunBytes byteOffsetsOfRuns(const AttributedString& s);

// A layout at 72 dpi (one point is one pixel) with metrics unhinted, so that
// the measured size does not depend on where the text is drawn. With
// antialias off, glyph edges are not smoothed.
LayoutPtr createLayout(const AttributedString& s, bool antialias = true);

// The logical size of a layout in pixels.
void logicalSize(PangoLayout* layout, double& width, double& height);

}  // namespace bv::render
