#include "core/export/SourceOrigin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <map>
#include <regex>
#include <string_view>
#include <system_error>

#include "core/export/SourceColour.h"
#include "core/images/ImageFileTypes.h"

namespace bv::sourcefile {

namespace {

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

}  // namespace

std::string fileLabel(const std::string& path) { return "\"" + path + "\""; }

// ImageMagick's messages end in the place in its own sources that raised
// them ("improper image header `' @ error/bmp.c/ReadBMPImage/634"): nothing
// for the user.
std::string withoutSourcePlaces(const std::string& words) {
    static const std::regex place(" `[^']*' @ [a-z]+/[A-Za-z0-9_.-]+/[A-Za-z0-9_]+/[0-9]+");
    return std::regex_replace(words, place, "");
}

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

vips::VImage decode(const LoadedSource::Origin& origin, VipsAccess access, int jpegShrink, double webpScale) {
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

bool magickFormatAccepted(const vips::VImage& image) {
    if (image.get_typeof("magick-format") == 0) return true;
    const std::string format = image.get_string("magick-format");
    for (const char* accepted : {"BMP", "BMP2", "BMP3", "DIB", "ICO", "ICON", "CUR", "TGA", "PSD", "PSB"})
        if (format == accepted) return true;
    return false;
}

int orientationOf(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
    int o = image.get_int(VIPS_META_ORIENTATION);
    return o >= 1 && o <= 8 ? o : 1;
}

VipsAccess accessFor(int orientation) {
    return orientation == 1 ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
}

vips::VImage sourceChain(vips::VImage image, const LoadedSource::Origin& origin,
                         const std::shared_ptr<SourceHealth>& health) {
    image = tapped(image, health);
    if (origin.orientation != 1) image = image.autorot();
    return toSRGB(image, origin.options.intent);
}

}  // namespace bv::sourcefile
