// Letting a JPEG or WebP decoder deliver fewer pixels when the output needs
// fewer: the source opened again, decoded reduced. Any thread, for the
// thread's own LoadedSource.
#pragma once

#include "core/export/ImageSource.h"
#include "core/geometry/Geometry.h"

namespace bv {

// What the decoder does for a final resampling that makes `reduction` output
// pixels of each source pixel (the larger of the two axes): a JPEG's shrink
// (1, 2, 4 or 8) or a WebP's scale (1 or less), always leaving at least a
// factor of two for the resampling, whose kernel gives the quality. Nothing
// is reduced for a reduction that is not below one half, or not a number.
int jpegShrinkFor(double reduction);
double webpScaleFor(double reduction);

// Opens the source again, decoded reduced as above when its decoder can,
// rotated after the reduction. The sizes stay the source's own; the scales
// and offsets tell how to reach the decoded pixels (decodedRect). Keeps the
// source as it was when there is nothing to gain or the file cannot be
// opened again.
void shrinkOnLoad(LoadedSource& source, double reduction);

// A rectangle of source pixels (origin at the lower left, y up) in the
// decoded image's pixels.
NSRect decodedRect(const LoadedSource& source, const NSRect& rect);

}  // namespace bv
