// Bringing a decoded source into the pipeline's colours: 8-bit sRGB, with
// alpha when the source has it. Any thread.
#pragma once

#include <vips/vips8>

namespace bv {

// How the colours of an embedded profile map into sRGB.
enum class RenderingIntent { LibraryDefault, Absolute, Relative, Perceptual, Saturation };

// The "colorRenderingIntent" preference: 1 to 4 choose an intent; 0 and any
// other value leave the library's default.
RenderingIntent renderingIntentFromPreference(int value);

// Any decoded source to 8-bit sRGB, with alpha when the source has it. An
// embedded profile is honoured; without one, libvips' own conversions (grey,
// 16-bit, CMYK with its built-in profile, Lab, ...) are used.
vips::VImage toSRGB(vips::VImage image, RenderingIntent intent);

// The colour bands of an image through its embedded profile into 8-bit sRGB.
vips::VImage toSRGBThroughProfile(const vips::VImage& image, RenderingIntent intent);

}  // namespace bv
