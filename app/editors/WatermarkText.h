// The watermark's styled text in a QTextDocument and back, with only what the
// renderer draws: the font (stored under its PostScript name), its size, the
// text colour with alpha, a background colour, underline and strikethrough.
//
// Sizes are kept as drawn: a stored size of 24 is 24 pixels of the output,
// shown as 24 in the font chooser and drawn 24 device pixels high in the
// editor. Text without a font or colour of its own stays without one, so it
// is still drawn in the default style (Helvetica 12, black).
//
// Thread contract: the UI thread only.
#pragma once

#include <QFont>
#include <QTextCharFormat>
#include <QTextDocument>

#include "core/text/AttributedString.h"

namespace bv::app {

// Points of the screen per pixel of the output, for a widget's resolution.
double pointsPerDrawnPixel(double logicalDpi);

// The chooser's font for a stored font: the face the renderer draws it in,
// its point size the stored size.
QFont chooserFont(const Font& font);
// The stored font for a chooser's font: the PostScript name of the installed
// face that answers its family and style, the size its point size.
Font storedFont(const QFont& chosen);

// A character format carrying these attributes (the font shown at
// `pointsPerPixel` x its size).
QTextCharFormat formatFor(const TextAttributes& attributes, double pointsPerPixel);
// The attributes a format carries.
TextAttributes attributesOf(const QTextCharFormat& format);
// A format of pasted text reduced to what the watermark draws: its font
// mapped to an installed face, its colours, underline and strikethrough.
QTextCharFormat reducedFormat(const QTextCharFormat& pasted, double pointsPerPixel);
// Sets the font chosen in the chooser on a format.
void setChosenFont(QTextCharFormat& format, const QFont& chosen, double pointsPerPixel);
// Gives a format a text colour of its own.
void setTextColor(QTextCharFormat& format, const QColor& color);

void setAttributedString(QTextDocument* document, const AttributedString& text, double pointsPerPixel);
// Runs of equal attributes merged; paragraphs joined by line breaks.
AttributedString attributedStringOf(const QTextDocument* document);

}  // namespace bv::app
