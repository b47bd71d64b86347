#include "core/images/ImageFileTypes.h"

#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "core/util/Log.h"

namespace bv {
namespace {

std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The loaders of the formats we read, by the nickname of their family
// ("jpegload" for jpegload, jpegload_buffer and jpegload_source). Everything
// else libvips can load is refused: PDF and SVG (an SVG draws the files it
// references into its pixels), matrices and CSV tables, libvips' own format,
// raw data, FITS, Analyze, Radiance and OpenEXR HDR, OpenSlide's slides.
const char* const kAcceptedLoaders[] = {
    "jpegload", "pngload",  "tiffload", "gifload", "webpload",
    "heifload", "jp2kload", "jxlload",  "ppmload", "magickload",
};

// Suffixes of accepted loaders that still name formats we do not read:
// floating-point PFM would need tone mapping first.
const char* const kExcludedSuffixes[] = {"pfm"};

// ImageMagick's loader declares no suffixes; these are the everyday formats
// that only it reads here (see isMagickOnlyFormat).
const char* const kMagickSuffixes[] = {"bmp", "dib", "ico", "cur", "tga", "psd"};

// Other names in common use for formats whose loader is present: what
// browsers save JPEGs as, cameras' multi-picture JPEGs (their first picture
// is an ordinary JPEG), JPEG 2000's extended file names and Canon's HEIF.
struct Alias {
    const char* loader;
    const char* suffix;
};
const Alias kAliases[] = {
    {"jpegload", "jfif"}, {"jpegload", "jfi"}, {"jpegload", "jif"}, {"jpegload", "jpe"},
    {"jpegload", "mpo"},  {"jp2kload", "jpf"}, {"jp2kload", "jpx"}, {"heifload", "hif"},
};

bool acceptedFamily(std::string_view nickname) {
    for (const char* family : kAcceptedLoaders) {
        const std::size_t n = std::strlen(family);
        if (nickname.substr(0, n) != family) continue;
        std::string_view rest = nickname.substr(n);
        if (rest.empty() || rest == "_source" || rest == "_buffer") return true;
    }
    return false;
}

bool loaderPresent(const char* nickname) { return vips_type_find("VipsOperation", nickname) != 0; }

void* collectSuffixes(VipsForeignClass* cls, void* a, void*) {
    auto* out = static_cast<std::set<std::string>*>(a);
    const char* nickname = VIPS_OBJECT_CLASS(cls)->nickname;
    if (!cls->suffs || !nickname || !acceptedFamily(nickname)) return nullptr;
    for (const char* const* s = cls->suffs; *s; ++s) {
        std::string suffix = *s;
        if (!suffix.empty() && suffix[0] == '.') suffix.erase(0, 1);
        // ".svg.gz" and the like: the importer compares only the text after
        // the last dot, so a compound suffix could never match.
        if (suffix.empty() || suffix.find('.') != std::string::npos) continue;
        out->insert(lowerCase(suffix));
    }
    return nullptr;
}

bool startLibrary() {
    static std::once_flag started;
    static bool ok = false;
    std::call_once(started, [] {
        ok = VIPS_INIT("brevato") == 0;
        if (!ok) logLine("Couldn't start libvips");
    });
    return ok;
}

// Lower case only.
std::set<std::string> buildLowerCaseList() {
    std::set<std::string> lower;
    if (!startLibrary()) return lower;
    vips_foreign_map("VipsForeignLoad", reinterpret_cast<VipsSListMap2Fn>(collectSuffixes), &lower, nullptr);
    if (loaderPresent("magickload"))
        for (const char* s : kMagickSuffixes) lower.insert(s);
    for (const Alias& alias : kAliases)
        if (loaderPresent(alias.loader)) lower.insert(alias.suffix);
    for (const char* s : kExcludedSuffixes) lower.erase(s);
    return lower;
}

const std::set<std::string>& lowerCaseList() {
    static const std::set<std::string> lower = buildLowerCaseList();
    return lower;
}

}  // namespace

const std::vector<std::string>& imageFileTypes() {
    static const std::vector<std::string> types = [] {
        std::set<std::string> all;
        for (const std::string& s : lowerCaseList()) {
            std::string upper = s;
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            all.insert(s);
            all.insert(upper);
        }
        return std::vector<std::string>(all.begin(), all.end());
    }();
    return types;
}

bool isImageFileType(const std::string& extension) {
    return lowerCaseList().count(lowerCase(extension)) != 0;
}

bool isAcceptedLoader(const char* loaderClassName) {
    if (loaderClassName == nullptr || !startLibrary()) return false;
    GType type = g_type_from_name(loaderClassName);
    if (type == 0 || !g_type_is_a(type, VIPS_TYPE_FOREIGN_LOAD)) return false;
    const char* nickname = vips_nickname_find(type);
    return nickname != nullptr && acceptedFamily(nickname);
}

bool isMagickOnlyFormat(std::string_view head) {
    auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    if (starts("BM") ||                             // Windows bitmap
        starts(std::string_view("\0\0\1\0", 4)) ||  // icon
        starts(std::string_view("\0\0\2\0", 4)) ||  // cursor
        starts(std::string_view("8BPS\0\1", 6)) ||  // Photoshop
        starts(std::string_view("8BPS\0\2", 6)))    // large Photoshop document
        return true;
    // Targa has no signature: a colour-map flag of 0 or 1 and a known image
    // type (libvips tells ImageMagick it is Targa on the same signs). No text
    // format, and so none that can draw other files in, has a NUL or 1 there.
    if (head.size() < 3) return false;
    const auto mapType = static_cast<unsigned char>(head[1]);
    const auto imageType = static_cast<unsigned char>(head[2]);
    return mapType <= 1 && (imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                            imageType == 10 || imageType == 11 || imageType == 32 || imageType == 33);
}

}  // namespace bv
