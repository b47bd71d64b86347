#include "core/export/ImageSource.h"

#include <sys/stat.h>
#include <vips/vips.h>

#include <cmath>

#include "core/render/PixelGrid.h"
#include "core/render/VipsRuntime.h"

namespace bv {

namespace {

std::string fileLabel(const std::string& path) { return "\"" + path + "\""; }

// A pass-through between the decoder and the rest of the pipeline that notes
// when the decoder fails, so a truncated or corrupt file found only while
// encoding is told apart from an encoder failure.
struct Tap {
    std::shared_ptr<SourceHealth> health;
};

int tapGenerate(VipsRegion* out, void* seq, void* a, void* b, gboolean* stop) {
    auto* in = static_cast<VipsRegion*>(seq);
    auto* tap = static_cast<Tap*>(b);
    if (vips_region_prepare(in, &out->valid) != 0) {
        tap->health->failed = true;
        return -1;
    }
    return vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top);
}

vips::VImage tapped(const vips::VImage& source, const std::shared_ptr<SourceHealth>& health) {
    VipsImage* in = source.get_image();
    VipsImage* out = vips_image_new();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_ANY, in, nullptr) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    g_object_set_data_full(G_OBJECT(out), "brevato-tap-input", g_object_ref(in), g_object_unref);
    auto* tap = new Tap{health};
    g_object_set_data_full(G_OBJECT(out), "brevato-tap", tap,
                           [](gpointer p) { delete static_cast<Tap*>(p); });
    if (vips_image_generate(out, vips_start_one, tapGenerate, vips_stop_one, in, tap) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    return vips::VImage(out);
}

int orientationOf(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
    int o = image.get_int(VIPS_META_ORIENTATION);
    return o >= 1 && o <= 8 ? o : 1;
}

VipsIntent vipsIntent(RenderingIntent intent) {
    switch (intent) {
        case RenderingIntent::Absolute:
            return VIPS_INTENT_ABSOLUTE;
        case RenderingIntent::Perceptual:
            return VIPS_INTENT_PERCEPTUAL;
        case RenderingIntent::Saturation:
            return VIPS_INTENT_SATURATION;
        case RenderingIntent::Relative:
        case RenderingIntent::LibraryDefault:
            break;
    }
    return VIPS_INTENT_RELATIVE;
}

// Alpha as 8 bits, whatever the source's depth.
vips::VImage alphaTo8Bit(const vips::VImage& alpha, VipsInterpretation interpretation) {
    double max = 255.0;
    switch (alpha.format()) {
        case VIPS_FORMAT_USHORT:
        case VIPS_FORMAT_SHORT:
            max = 65535.0;
            break;
        case VIPS_FORMAT_FLOAT:
        case VIPS_FORMAT_DOUBLE:
            max = interpretation == VIPS_INTERPRETATION_scRGB ? 1.0 : 255.0;
            break;
        default:
            break;
    }
    if (alpha.format() == VIPS_FORMAT_UCHAR) return alpha;
    return (alpha * (255.0 / max)).rint().cast(VIPS_FORMAT_UCHAR);
}

bool hasAlpha(const vips::VImage& image) { return vips_image_hasalpha(image.get_image()) != 0; }

// Any decoded source to 8-bit sRGB, with alpha when the source has it. An
// embedded profile is honoured; without one, libvips' own conversions (grey,
// 16-bit, CMYK with its built-in profile, Lab, ...) are used.
vips::VImage toSRGB(vips::VImage image, const LoadOptions& options) {
    VipsInterpretation interpretation = image.interpretation();
    std::optional<vips::VImage> alpha;
    if (hasAlpha(image)) {
        alpha = alphaTo8Bit(image[image.bands() - 1], interpretation);
        image = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
    }
    // Colour bands only from here on: the ICC path scales alpha wrongly for
    // 16-bit sources, so alpha travels separately.
    bool converted = false;
    bool cmyk = interpretation == VIPS_INTERPRETATION_CMYK || image.bands() == 4;
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0 || cmyk) {
        try {
            image = image.icc_transform("srgb", vips::VImage::option()
                                                    ->set("embedded", true)
                                                    ->set("intent", vipsIntent(options.intent))
                                                    ->set("depth", 8));
            converted = true;
        } catch (const vips::VError&) {
            // A broken or unusable profile: fall back to the plain conversion.
            vips_error_clear();
        }
    }
    if (!converted) {
        if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
        VipsInterpretation guessed = image.guess_interpretation();
        if (image.bands() == 2) image = image[0];
        image = image.copy(vips::VImage::option()->set("interpretation", guessed));
        if (image.bands() == 1 && guessed != VIPS_INTERPRETATION_GREY16)
            image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.bands() == 1) image = image.bandjoin({image, image});
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (alpha) image = image.bandjoin(*alpha);
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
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

Result<LoadedSource> loadSource(const std::string& path, const LoadOptions& options) {
    startVips();
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) return Error{fileLabel(path) + " does not exist"};
    // A FIFO or device would block or never end: only regular files are read.
    if (!S_ISREG(st.st_mode)) return Error{fileLabel(path) + " is not a file"};
    if (st.st_size == 0) return Error{fileLabel(path) + " is empty"};
    if (vips_foreign_find_load(path.c_str()) == nullptr) {
        vips_error_clear();
        return Error{fileLabel(path) + " is not an image that can be read"};
    }
    try {
        auto open = [&](VipsAccess access) {
            return vips::VImage::new_from_file(
                path.c_str(),
                vips::VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_ERROR));
        };
        vips::VImage image = open(VIPS_ACCESS_SEQUENTIAL);
        // The header alone: nothing is decoded before this check passes.
        if (!fitsPixelLimits(image.width(), image.height()))
            return Error{fileLabel(path) + " claims " + std::to_string(image.width()) + " x " +
                         std::to_string(image.height()) + " pixels, more than can be processed"};
        int orientation = orientationOf(image);
        // Turning an image needs its rows out of order, which a streamed
        // decoder cannot give.
        if (orientation != 1) image = open(VIPS_ACCESS_RANDOM);

        auto health = std::make_shared<SourceHealth>();
        image = tapped(image, health);
        if (orientation != 1) image = image.autorot();
        image = toSRGB(image, options);
        return LoadedSource{image, image.width(), image.height(), health};
    } catch (const vips::VError& e) {
        std::string why = takeVipsError(e.what());
        return Error{fileLabel(path) + " cannot be read: " + why};
    }
}

std::optional<std::string> readExifBlock(const std::string& path) {
    startVips();
    try {
        vips::VImage image = vips::VImage::new_from_file(
            path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (image.get_typeof(VIPS_META_EXIF_NAME) == 0) return std::nullopt;
        size_t length = 0;
        const void* data = image.get_blob(VIPS_META_EXIF_NAME, &length);
        if (data == nullptr || length == 0) return std::nullopt;
        return std::string(static_cast<const char*>(data), length);
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace bv
