/*
 * Turns a decoded image into 8-bit sRGB in a fixed order: unpack coded pixels, set alpha aside,
 * convert the colour bands, then join alpha again. The colour bands take one of four routes: a
 * direct conversion for device-independent spaces, no change when profileKeepsColours says so, the
 * ICC transform, or a plain conversion, which also catches a failed transform.
 */
#include "core/export/SourceColour.h"

#include <vips/vips.h>

#include <optional>

#include "core/export/ProfileProbe.h"

namespace bv {

namespace {

VipsIntent vipsIntent(RenderingIntent intent) {
    switch (intent) {
        case RenderingIntent::Absolute:
            return VIPS_INTENT_ABSOLUTE;
        case RenderingIntent::Perceptual:
            return VIPS_INTENT_PERCEPTUAL;
        case RenderingIntent::Saturation:
            return VIPS_INTENT_SATURATION;
        // The library default shares the relative intent, so both preferences give the same
        // transform.
        case RenderingIntent::Relative:
        case RenderingIntent::LibraryDefault:
            break;
    }
    return VIPS_INTENT_RELATIVE;
}

// Alpha as 8 bits, whatever the source's depth.
vips::VImage alphaTo8Bit(const vips::VImage& alpha, VipsInterpretation interpretation) {
    // The value that stands for full opacity in the source's format. With 65535, a 16-bit alpha of
    // 32768 becomes 127.5 and a little more, which rounds to 128.
    double max = 255.0;
    switch (alpha.format()) {
        case VIPS_FORMAT_USHORT:
        case VIPS_FORMAT_SHORT:
            max = 65535.0;
            break;
        case VIPS_FORMAT_FLOAT:
        case VIPS_FORMAT_DOUBLE:
            // scRGB runs from 0 to 1, so an alpha of 0.2 becomes 51; other float images are taken
            // to run to 255 already.
            max = interpretation == VIPS_INTERPRETATION_scRGB ? 1.0 : 255.0;
            break;
        default:
            break;
    }
    if (alpha.format() == VIPS_FORMAT_UCHAR) return alpha;
    // Rounded before the cast, which would otherwise cut off the fraction.
    return (alpha * (255.0 / max)).rint().cast(VIPS_FORMAT_UCHAR);
}

bool hasAlpha(const vips::VImage& image) { return vips_image_hasalpha(image.get_image()) != 0; }

// Colour spaces that are no device's: their values say the colour itself, and
// libvips converts them into sRGB without a profile.
bool deviceIndependent(VipsInterpretation interpretation) {
    switch (interpretation) {
        case VIPS_INTERPRETATION_LAB:
        case VIPS_INTERPRETATION_LABS:
        case VIPS_INTERPRETATION_LCH:
        case VIPS_INTERPRETATION_CMC:
        case VIPS_INTERPRETATION_XYZ:
        case VIPS_INTERPRETATION_YXY:
            return true;
        default:
            return false;
    }
}

}  // namespace

RenderingIntent renderingIntentFromPreference(int value) {
    switch (value) {
        case 1:
            return RenderingIntent::Absolute;
        case 2:
            return RenderingIntent::Relative;
        case 3:
            return RenderingIntent::Perceptual;
        case 4:
            return RenderingIntent::Saturation;
        default:
            return RenderingIntent::LibraryDefault;
    }
}

// Asks for the embedded profile as input and 8 bits as output. A failure comes out as
// vips::VError, so callers need to be ready for it.
vips::VImage toSRGBThroughProfile(const vips::VImage& image, RenderingIntent intent) {
    return image.icc_transform(
        "srgb",
        vips::VImage::option()->set("embedded", true)->set("intent", vipsIntent(intent))->set("depth", 8));
}

vips::VImage toSRGB(vips::VImage image, RenderingIntent intent) {
    // Packed pixels (8-bit CIELAB comes as LabQ, Radiance as RAD) are unpacked
    // first: no band of a coded image can be taken alone.
    if (image.coding() == VIPS_CODING_LABQ) image = image.LabQ2Lab();
    if (image.coding() == VIPS_CODING_RAD) image = image.rad2float();
    // Read after unpacking, which changes the interpretation: the alpha scale and the choice of
    // route both depend on it.
    VipsInterpretation interpretation = image.interpretation();
    std::optional<vips::VImage> alpha;
    if (hasAlpha(image)) {
        // Alpha is the last band and must be taken before the colours are cut down: of five CMYK
        // and alpha bands, band 4 is kept here and bands 0 to 3 remain.
        alpha = alphaTo8Bit(image[image.bands() - 1], interpretation);
        image = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
    }
    // Colour bands only from here on: the ICC path scales alpha wrongly for
    // 16-bit sources, so alpha travels separately.
    bool converted = false;
    // Alpha is gone by now, so four bands are four inks, even if the image is labelled otherwise.
    bool cmyk = interpretation == VIPS_INTERPRETATION_CMYK || image.bands() == 4;
    const bool profiled = image.get_typeof(VIPS_META_ICC_NAME) != 0;
    // Tested first, so a profile attached to such an image is not used.
    if (deviceIndependent(interpretation) && image.bands() == 3) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        converted = true;
    } else if (profiled && !cmyk && profileKeepsColours(image, intent)) {
        // The values stay as they are and are merely labelled sRGB at the end.
        converted = true;
    } else if (profiled || cmyk) {
        try {
            // The assignment happens only if the call succeeds, so after an exception the plain
            // conversion starts from the untouched colour bands.
            image = toSRGBThroughProfile(image, intent);
            converted = true;
        } catch (const vips::VError&) {
            // A broken or unusable profile: fall back to the plain conversion.
        }
    }
    if (!converted) {
        if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
        // Guessed instead of read, since the label may no longer fit the bands that are left.
        VipsInterpretation guessed = image.guess_interpretation();
        if (image.bands() == 2) image = image[0];
        image = image.copy(vips::VImage::option()->set("interpretation", guessed));
        // A single band is labelled grey so that colourspace reads it as such; 16-bit grey keeps
        // its own label, which tells libvips the wider range.
        if (image.bands() == 1 && guessed != VIPS_INTERPRETATION_GREY16)
            image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    // Callers get three colour bands even for grey, by repeating the one band.
    if (image.bands() == 1) image = vips::VImage::bandjoin({image, image, image});
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (alpha) image = image.bandjoin(*alpha);
    // Changes the label and no pixel; joined and cast images may still carry another one.
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace bv
