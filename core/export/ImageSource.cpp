#include "core/export/ImageSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <regex>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "core/export/DecodeEstimate.h"
#include "core/export/DecodeGate.h"
#include "core/images/ImageFileTypes.h"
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

vips::VImage toSRGBThroughProfile(const vips::VImage& image, RenderingIntent intent) {
    return image.icc_transform(
        "srgb",
        vips::VImage::option()->set("embedded", true)->set("intent", vipsIntent(intent))->set("depth", 8));
}

// Colours that tell whether a profile's transform into sRGB moves any of
// them: every level of each primary alone and of grey, and a grid of 65
// levels per channel for the mixtures.
const vips::VImage& probeColours() {
    static const vips::VImage probe = [] {
        std::vector<unsigned char> rgb;
        auto add = [&](int r, int g, int b) {
            rgb.push_back(static_cast<unsigned char>(r));
            rgb.push_back(static_cast<unsigned char>(g));
            rgb.push_back(static_cast<unsigned char>(b));
        };
        for (int v = 0; v < 256; ++v) {
            add(v, 0, 0);
            add(0, v, 0);
            add(0, 0, v);
            add(v, v, v);
        }
        std::vector<int> levels;
        for (int v = 0; v < 256; v += 4) levels.push_back(v);
        levels.push_back(255);
        for (int r : levels)
            for (int g : levels)
                for (int b : levels) add(r, g, b);
        const int width = 1024;
        const int pixels = static_cast<int>(rgb.size() / 3);
        const int height = (pixels + width - 1) / width;
        rgb.resize(static_cast<std::size_t>(width) * height * 3, 0);
        VipsImage* copied =
            vips_image_new_from_memory_copy(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
        if (copied == nullptr) throw vips::VError();
        return vips::VImage(copied).copy(
            vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    }();
    return probe;
}

// Whether the embedded profile of an 8-bit RGB image leaves the colours as
// they are on its way into sRGB: most photographs carry one of the many
// copies of sRGB's own profile, and transforming every pixel through it costs
// up to a seventh of an export's CPU for nothing. A copy made by lcms maps every colour
// onto itself; the one most cameras and editors embed ("sRGB
// IEC61966-2.1", 3144 bytes) has primaries that differ from libvips' in the
// last digits, and moves about one colour in a hundred by one level of 255,
// less than the JPEG encoder does to any of them. So a profile counts as sRGB
// when no probe colour moves by more than one level and few move at all.
// Answered once per profile and intent.
bool profileKeepsColours(const vips::VImage& image, RenderingIntent intent) {
    if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR) return false;
    size_t length = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &length);
    if (data == nullptr || length == 0) return false;
    // Profiles run to hundreds of kilobytes: the answers are kept by digest.
    const std::tuple<int, std::size_t, std::size_t> key{
        static_cast<int>(intent), length,
        std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), length))};
    static std::mutex mutex;
    static std::map<std::tuple<int, std::size_t, std::size_t>, bool> answers;
    {
        std::lock_guard lock(mutex);
        if (auto it = answers.find(key); it != answers.end()) return it->second;
    }
    bool keeps = false;
    try {
        vips::VImage probe = probeColours().copy();
        vips_image_set_blob_copy(probe.get_image(), VIPS_META_ICC_NAME, data, length);
        vips::VImage moved = toSRGBThroughProfile(probe, intent);
        if (moved.bands() == 3 && moved.format() == VIPS_FORMAT_UCHAR) {
            vips::VImage moves = (moved - probeColours()).abs();
            // With no move above one level, the average is the share of
            // channel values moved at all.
            keeps = moves.max() <= 1.0 && moves.avg() <= 0.01;
        }
    } catch (const vips::VError&) {
        // Not understood by lcms: not taken for sRGB.
    }
    std::lock_guard lock(mutex);
    if (answers.size() >= 64) answers.clear();
    answers.emplace(key, keeps);
    return keeps;
}

// Any decoded source to 8-bit sRGB, with alpha when the source has it. An
// embedded profile is honoured; without one, libvips' own conversions (grey,
// 16-bit, CMYK with its built-in profile, Lab, ...) are used.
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

vips::VImage toSRGB(vips::VImage image, const LoadOptions& options) {
    // Packed pixels (8-bit CIELAB comes as LabQ, Radiance as RAD) are unpacked
    // first: no band of a coded image can be taken alone.
    if (image.coding() == VIPS_CODING_LABQ) image = image.LabQ2Lab();
    if (image.coding() == VIPS_CODING_RAD) image = image.rad2float();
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
    const bool profiled = image.get_typeof(VIPS_META_ICC_NAME) != 0;
    if (deviceIndependent(interpretation) && image.bands() == 3) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        converted = true;
    } else if (profiled && !cmyk && profileKeepsColours(image, options.intent)) {
        converted = true;
    } else if (profiled || cmyk) {
        try {
            image = toSRGBThroughProfile(image, options.intent);
            converted = true;
        } catch (const vips::VError&) {
            // A broken or unusable profile: fall back to the plain conversion.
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
    if (image.bands() == 1) image = vips::VImage::bandjoin({image, image, image});
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (alpha) image = image.bandjoin(*alpha);
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

LoadedSource::Origin::Decoder decoderOf(std::string_view nickname) {
    if (nickname.rfind("jpegload", 0) == 0) return LoadedSource::Origin::Decoder::Jpeg;
    if (nickname.rfind("webpload", 0) == 0) return LoadedSource::Origin::Decoder::Webp;
    return LoadedSource::Origin::Decoder::Other;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// What a refused loader reads, for the message.
std::string formatNameOf(const char* loaderClassName) {
    const char* nick = vips_nickname_find(g_type_from_name(loaderClassName));
    std::string family = nick ? nick : "";
    if (auto at = family.find("load"); at != std::string::npos) family.erase(at);
    static const std::map<std::string, std::string> names = {
        {"svg", "an SVG drawing"},       {"pdf", "a PDF document"},       {"matrix", "a matrix"},
        {"csv", "a CSV table"},          {"mat", "a MATLAB file"},        {"vips", "a VIPS image"},
        {"fits", "a FITS image"},        {"analyze", "an Analyze image"}, {"rad", "a Radiance HDR image"},
        {"openexr", "an OpenEXR image"}, {"openslide", "a slide scan"},
    };
    if (auto it = names.find(family); it != names.end()) return it->second;
    return family.empty() ? "a format" : "a " + family + " file";
}

// Reads the whole file through its descriptor, for a loader that takes bytes.
std::shared_ptr<VipsBlob> readAll(int fd, off_t size) {
    auto* data = static_cast<char*>(g_try_malloc(std::size_t(size)));
    if (data == nullptr) return nullptr;
    std::size_t done = 0;
    while (done < std::size_t(size)) {
        ssize_t n = ::pread(fd, data + done, std::size_t(size) - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            g_free(data);
            return nullptr;
        }
        done += std::size_t(n);
    }
    VipsBlob* blob = vips_blob_new(
        [](void* bytes, void*) {
            g_free(bytes);
            return 0;
        },
        data, done);
    return {blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); }};
}

// ImageMagick's messages end in the place in its own sources that raised
// them ("improper image header `' @ error/bmp.c/ReadBMPImage/634"): nothing
// for the user.
std::string withoutSourcePlaces(const std::string& words) {
    static const std::regex place(" `[^']*' @ [a-z]+/[A-Za-z0-9_.-]+/[A-Za-z0-9_]+/[0-9]+");
    return std::regex_replace(words, place, "");
}

// The source loader of the format whose signature the file begins with.
const char* loaderByMagic(std::string_view head) {
    auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    if (starts("\xff\xd8\xff")) return "jpegload_source";
    if (starts("\x89PNG\r\n\x1a\n")) return "pngload_source";
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
        starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4)))
        return "tiffload_source";
    if (starts("GIF87a") || starts("GIF89a")) return "gifload_source";
    if (starts("RIFF") && head.substr(8, 4) == "WEBP") return "webpload_source";
    return nullptr;
}

// Opens the file once and finds its loader from its content, refusing every
// loader outside the formats we read (a file named .png may hold an SVG that
// draws other files in). The origin's path, loader and descriptor (or bytes)
// come back set; the Error says what is wrong, in our words.
Result<LoadedSource::Origin> openOrigin(const std::string& path) {
    // Non-blocking only so that a FIFO does not wait for a writer here; reads
    // of a regular file never block.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return Error{fileLabel(path) + " does not exist"};
        return Error{fileLabel(path) + " cannot be opened: " + std::generic_category().message(error)};
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        return Error{fileLabel(path) + " cannot be opened: " + std::generic_category().message(errno)};
    // A FIFO or device would block or never end: only regular files are read.
    if (!S_ISREG(st.st_mode)) return Error{fileLabel(path) + " is not a file"};
    if (st.st_size == 0) return Error{fileLabel(path) + " is empty"};

    LoadedSource::Origin origin;
    origin.path = path;
    // The source keeps a duplicate of the descriptor for as long as it lives.
    VipsSource* source = vips_source_new_from_descriptor(fd.get());
    if (source == nullptr) return Error{fileLabel(path) + " cannot be opened"};
    origin.source = std::shared_ptr<VipsSource>(source, [](VipsSource* s) { g_object_unref(s); });
    if (const char* found = vips_foreign_find_load_source(source)) {
        if (!isAcceptedLoader(found))
            return Error{fileLabel(path) + " is " + formatNameOf(found) + ", a format that is not read"};
        const char* nick = vips_nickname_find(g_type_from_name(found));
        if (nick == nullptr) return Error{fileLabel(path) + " is not an image that can be read"};
        origin.loader = nick;
        origin.decoder = decoderOf(origin.loader);
        return origin;
    }
    char head[12] = {};
    const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
    // A file that begins like one of our formats but that its loader does
    // not take is damaged: its loader is asked, to say what is wrong.
    if (const char* damaged = n > 0 ? loaderByMagic(std::string_view(head, std::size_t(n))) : nullptr) {
        origin.loader = damaged;
        return origin;
    }
    // ImageMagick reads from a file name or from bytes only, and by content:
    // it gets nothing but the formats only it reads here, told by their
    // first bytes.
    if (n > 0 && isMagickOnlyFormat(std::string_view(head, std::size_t(n))) &&
        vips_type_find("VipsOperation", "magickload_buffer") != 0) {
        origin.bytes = readAll(fd.get(), st.st_size);
        if (!origin.bytes) return Error{fileLabel(path) + " cannot be read: reading the file failed"};
        origin.source.reset();
        origin.loader = "magickload_buffer";
        return origin;
    }
    return Error{fileLabel(path) + " is not an image that can be read"};
}

// The opened file decoded by the loader found for it, header read, nothing
// decoded. A decoder asked to shrink gives the reduced size in the header
// already.
vips::VImage decode(const LoadedSource::Origin& origin, VipsAccess access, int jpegShrink = 1,
                    double webpScale = 1.0) {
    vips::VImage out;
    vips::VOption* options = vips::VImage::option();
    if (origin.bytes)
        options->set("buffer", origin.bytes.get());
    else
        options->set("source", vips::VSource(origin.source.get(), vips::NOSTEAL));
    options->set("access", access)->set("fail_on", VIPS_FAIL_ON_ERROR);
    if (jpegShrink > 1) options->set("shrink", jpegShrink);
    if (webpScale < 1.0) options->set("scale", webpScale);
    options->set("out", &out);
    vips::VImage::call(origin.loader.c_str(), options);
    return out;
}

// What ImageMagick decoded must be what the first bytes promised.
bool magickFormatAccepted(const vips::VImage& image) {
    if (image.get_typeof("magick-format") == 0) return true;
    const std::string format = image.get_string("magick-format");
    for (const char* accepted : {"BMP", "BMP2", "BMP3", "DIB", "ICO", "ICON", "CUR", "TGA", "PSD", "PSB"})
        if (format == accepted) return true;
    return false;
}

std::optional<std::string> exifOf(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_EXIF_NAME) == 0) return std::nullopt;
    size_t length = 0;
    const void* data = image.get_blob(VIPS_META_EXIF_NAME, &length);
    if (data == nullptr || length == 0) return std::nullopt;
    return std::string(static_cast<const char*>(data), length);
}

// Turning an image needs its rows out of order, which a streamed decoder
// cannot give.
VipsAccess accessFor(int orientation) {
    return orientation == 1 ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
}

// The opened file to the pipeline's source: watched for decoder failures,
// upright (after any reduction, so the decoder reduces the stored pixels),
// in 8-bit sRGB.
vips::VImage sourceChain(vips::VImage image, const LoadedSource::Origin& origin,
                         const std::shared_ptr<SourceHealth>& health) {
    image = tapped(image, health);
    if (origin.orientation != 1) image = image.autorot();
    return toSRGB(image, origin.options);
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
    VipsWork work;
    auto origin = openOrigin(path);
    if (!origin) return Error{origin.error()};
    origin->options = options;
    // Everything after opening; done again for libvips' words when it fails.
    auto open = [&]() -> Result<LoadedSource> {
        LoadedSource source;
        source.origin = *origin;
        vips::VImage image = decode(source.origin, VIPS_ACCESS_SEQUENTIAL);
        if (source.origin.bytes && !magickFormatAccepted(image))
            return Error{fileLabel(path) + " is not an image that can be read"};
        // The header alone: nothing is decoded before this check passes.
        if (!fitsPixelLimits(image.width(), image.height()))
            return Error{fileLabel(path) + " claims " + std::to_string(image.width()) + " x " +
                         std::to_string(image.height()) + " pixels, more than can be processed"};
        source.origin.orientation = orientationOf(image);
        // What decoding will hold and produce, told by the header: beyond the
        // limits the image is refused, within them it waits for room beside
        // the images in flight.
        DecodeHeader header = readDecodeHeader(image, path);
        header.turned = source.origin.orientation != 1;
        const DecodeEstimate estimate = estimateDecode(header);
        if (auto refusal = decodeRefusal(estimate)) return Error{fileLabel(path) + " " + *refusal};
        if (!admitDecode(estimate.bytes)) return Error{fileLabel(path) + " was not read: the export stopped"};
        if (source.origin.orientation != 1)
            image = decode(source.origin, accessFor(source.origin.orientation));

        source.health = std::make_shared<SourceHealth>();
        source.health->exif = exifOf(image);
        source.image = sourceChain(image, source.origin, source.health);
        source.width = source.image.width();
        source.height = source.image.height();
        return source;
    };
    try {
        return open();
    } catch (const vips::VError&) {
        // The buffer is the process's: the words are taken from the same
        // steps done again while no other image is in libvips.
        std::string why = withoutSourcePlaces(vipsErrorOf([&] { (void)open(); }));
        return Error{fileLabel(path) + " cannot be read: " +
                     (why.empty() ? std::string("its header is damaged or incomplete") : why)};
    }
}

int jpegShrinkFor(double reduction) {
    // Leave at least a factor of two for the final resampling: the decoder's
    // reduction is a plain average, the resampling's kernel gives the quality.
    for (int shrink : {8, 4, 2})
        if (reduction > 0.0 && reduction * shrink <= 0.5) return shrink;
    return 1;
}

double webpScaleFor(double reduction) {
    if (!(reduction > 0.0) || reduction > 0.25) return 1.0;
    return 2.0 * reduction;
}

void shrinkOnLoad(LoadedSource& source, double reduction) {
    using Decoder = LoadedSource::Origin::Decoder;
    const auto& origin = source.origin;
    int shrink = origin.decoder == Decoder::Jpeg ? jpegShrinkFor(reduction) : 1;
    double scale = origin.decoder == Decoder::Webp ? webpScaleFor(reduction) : 1.0;
    if (shrink == 1 && scale >= 1.0) return;
    try {
        vips::VImage stored = decode(origin, accessFor(origin.orientation), shrink, scale);
        const bool turned = origin.orientation >= 5;
        const int storedW = turned ? source.height : source.width;
        const int storedH = turned ? source.width : source.height;
        if (storedW < 1 || storedH < 1 || stored.width() < 1 || stored.height() < 1) return;
        bool exact = false;
        if (shrink > 1) {
            // libvips leaves out the last, partly covered pixel of a size that
            // is not a multiple of the shrink. The edge repeated stands in for
            // it, so that the decoded image still covers the whole source.
            const int w = (storedW + shrink - 1) / shrink, h = (storedH + shrink - 1) / shrink;
            exact = (stored.width() == w || stored.width() == w - 1) &&
                    (stored.height() == h || stored.height() == h - 1);
            if (exact && (stored.width() != w || stored.height() != h))
                stored = stored.embed(0, 0, w, h, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        vips::VImage image = sourceChain(stored, origin, source.health);
        const double w = source.width, h = source.height;
        const double dw = image.width(), dh = image.height();
        const double sx = exact ? 1.0 / shrink : dw / w, sy = exact ? 1.0 / shrink : dh / h;
        source.image = image;
        source.scaleX = sx;
        source.scaleY = sy;
        // A decoded size rounded up reaches past the stored image's last
        // column and row; these orientations turn that end to the left (x)
        // or to the top (y).
        const int o = origin.orientation;
        source.offsetX = (o == 2 || o == 3 || o == 6 || o == 7) ? dw - w * sx : 0.0;
        source.offsetY = (o == 3 || o == 4 || o == 7 || o == 8) ? dh - h * sy : 0.0;
    } catch (const vips::VError&) {
        // The source as opened first tells what is wrong, when it is read.
    }
}

NSRect decodedRect(const LoadedSource& source, const NSRect& rect) {
    // Through the top-left coordinates in which the offsets are given.
    const double top = source.height - rect.y - rect.height;
    const double left = source.offsetX + rect.x * source.scaleX;
    const double width = rect.width * source.scaleX;
    const double height = rect.height * source.scaleY;
    const double decodedTop = source.offsetY + top * source.scaleY;
    return {left, source.image.height() - decodedTop - height, width, height};
}

std::optional<std::string> readExifBlock(const std::string& path) {
    startVips();
    VipsWork work;
    auto origin = openOrigin(path);
    if (!origin) return std::nullopt;
    try {
        return exifOf(decode(*origin, VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

}  // namespace bv
