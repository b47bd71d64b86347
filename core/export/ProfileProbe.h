// Telling an embedded profile that is sRGB's own from one that changes
// colours, so that the transform can be skipped. Any thread; the answers are
// shared by all of them.
#pragma once

#include <vips/vips8>

#include "core/export/SourceColour.h"

namespace bv {

// Whether the embedded profile of an 8-bit RGB image leaves the colours as
// they are on its way into sRGB: most photographs carry one of the many
// copies of sRGB's own profile, and transforming every pixel through it is
// a large share of an export's work for nothing. A copy made by lcms maps
// every colour onto itself; the one most cameras and editors embed ("sRGB
// IEC61966-2.1") has primaries that differ from libvips' in the last digits,
// and moves about one colour in a hundred by one level of 255, less than the
// JPEG encoder does to any of them. So a profile counts as sRGB
// when no probe colour moves by more than one level and few move at all.
// Answered once per profile and intent.
bool profileKeepsColours(const vips::VImage& image, RenderingIntent intent);

}  // namespace bv
