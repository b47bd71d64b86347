#include "core/images/ImageFileTypes.h"

#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "core/util/Log.h"

namespace bv {
namespace {

// Loader suffixes that are not pictures people drop on a batch converter:
// matrices and tables, libvips' own format, scientific and medical data,
// microscope slides, documents and vector drawings, and floating-point HDR
// images that would need tone mapping first.
const std::set<std::string>& excludedSuffixes() {
    static const std::set<std::string> excluded = {
        "csv", "mat", "v",   "vips", "img", "hdr",  "fits",    "fit", "fts", "pdf", "svg", "svgz",
        "svs", "vms", "vmu", "ndpi", "scn", "mrxs", "svslide", "bif", "exr", "pfm", "dz",  "szi",
    };
    return excluded;
}

// The ImageMagick loader reads by content and declares no suffixes; these are
// the everyday formats that only it reads here.
const char* const kMagickSuffixes[] = {"bmp", "ico", "tga", "psd"};

void* collectSuffixes(VipsForeignClass* cls, void* a, void*) {
    auto* out = static_cast<std::set<std::string>*>(a);
    if (!cls->suffs) return nullptr;
    for (const char* const* s = cls->suffs; *s; ++s) {
        std::string suffix = *s;
        if (!suffix.empty() && suffix[0] == '.') suffix.erase(0, 1);
        // ".svg.gz" and the like: the importer compares only the text after
        // the last dot, so a compound suffix could never match.
        if (suffix.empty() || suffix.find('.') != std::string::npos) continue;
        std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out->insert(suffix);
    }
    return nullptr;
}

std::vector<std::string> buildList() {
    static std::once_flag started;
    static bool ok = false;
    std::call_once(started, [] { ok = VIPS_INIT("brevato") == 0; });
    if (!ok) {
        logLine(std::string("Couldn't start libvips: ") + vips_error_buffer());
        vips_error_clear();
        return {};
    }
    std::set<std::string> lower;
    vips_foreign_map("VipsForeignLoad", reinterpret_cast<VipsSListMap2Fn>(collectSuffixes), &lower, nullptr);
    if (vips_type_find("VipsOperation", "magickload") != 0) {
        for (const char* s : kMagickSuffixes) lower.insert(s);
    }
    std::set<std::string> all;
    for (const std::string& s : lower) {
        if (excludedSuffixes().count(s)) continue;
        std::string upper = s;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        all.insert(s);
        all.insert(upper);
    }
    return {all.begin(), all.end()};
}

}  // namespace

const std::vector<std::string>& imageFileTypes() {
    static const std::vector<std::string> types = buildList();
    return types;
}

bool isImageFileType(const std::string& extension) {
    const auto& types = imageFileTypes();
    return std::binary_search(types.begin(), types.end(), extension);
}

}  // namespace bv
