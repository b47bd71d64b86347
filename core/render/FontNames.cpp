/*
 * Turns font names and style requests into faces that fontconfig knows. A PostScript name must
 * match exactly, while a family request goes from the named style to the nearest face of the
 * family and then to fontconfig's substitute. faceDrawnFor tries the exact name first and
 * otherwise substitutes from the attributes fontFaceForName gives. Both lookups remember their
 * answers, including failures, for the life of the process, so fonts installed later don't change
 * an answer already given.
 */
#include "core/render/FontNames.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/render/PangoText.h"

namespace bv::render {
namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct SetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;
using SetPtr = std::unique_ptr<FcFontSet, SetFree>;

// Reads the first value only. The string belongs to the pattern, so it is copied; a missing
// property gives an empty string.
std::string stringOf(FcPattern* p, const char* object) {
    FcChar8* s = nullptr;
    if (FcPatternGetString(p, object, 0, &s) != FcResultMatch || !s) return {};
    return reinterpret_cast<const char*>(s);
}

// Tries an integer, then a double with its fraction cut off. A value of another type, such as the
// weight range of a variable font, gives the fallback.
int intOf(FcPattern* p, const char* object, int fallback) {
    int v = 0;
    if (FcPatternGetInteger(p, object, 0, &v) == FcResultMatch) return v;
    double d = 0;
    if (FcPatternGetDouble(p, object, 0, &d) == FcResultMatch) return static_cast<int>(d);
    return fallback;
}

std::optional<InstalledFace> faceOf(FcPattern* p) {
    InstalledFace face;
    face.postScriptName = stringOf(p, FC_POSTSCRIPT_NAME);
    face.family = stringOf(p, FC_FAMILY);
    // A face lacking either name is dropped, so callers can rely on both being filled.
    if (face.postScriptName.empty() || face.family.empty()) return std::nullopt;
    face.style = stringOf(p, FC_STYLE);
    const int weight = intOf(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    // From fontconfig's scale to OpenType's, where bold is 700 rather than 200, so that distance
    // compares like with like.
    face.weight = FcWeightToOpenType(weight);
    // Oblique counts as italic too.
    face.italic = intOf(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
    face.width = intOf(p, FC_WIDTH, FC_WIDTH_NORMAL);
    return face;
}

// Every installed face matching the pattern (one property set).
std::vector<InstalledFace> listFaces(FcPattern* pattern) {
    // The listed patterns carry only these properties, so whatever faceOf reads must be named
    // here. The cast makes the closing null a pointer in the variable argument list.
    std::unique_ptr<FcObjectSet, ObjectSetFree> objects(FcObjectSetBuild(
        FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, static_cast<char*>(nullptr)));
    SetPtr set(FcFontList(nullptr, pattern, objects.get()));
    std::vector<InstalledFace> faces;
    if (!set) return faces;
    for (int i = 0; i < set->nfont; ++i)
        if (auto face = faceOf(set->fonts[i])) faces.push_back(std::move(*face));
    return faces;
}

// Slant first, then weight, then width: a bold italic request prefers any
// italic to an upright bold.
long distance(const InstalledFace& face, const FaceRequest& r) {
    // For weight 700 italic, an italic of weight 400 scores 3000 and an upright 700 scores 100000,
    // so the italic wins. A weight step of 100 adds 1000, more than the usual width differences
    // can.
    return (face.italic != r.italic ? 100000L : 0L) + 10L * std::labs(face.weight - r.weight) +
           std::labs(face.width - r.width);
}

// `r.family` may list several families, comma-separated, in order of preference.
std::optional<InstalledFace> substitute(const FaceRequest& r) {
    PatternPtr pattern(FcPatternCreate());
    std::size_t start = 0;
    // "Helvetica,Arial" adds two family values in that order. Empty pieces are skipped; spaces
    // around a comma are not trimmed.
    while (start < r.family.size()) {
        std::size_t comma = r.family.find(',', start);
        if (comma == std::string::npos) comma = r.family.size();
        const std::string one = r.family.substr(start, comma - start);
        if (!one.empty())
            FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(one.c_str()));
        start = comma + 1;
    }
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(r.weight));
    FcPatternAddInteger(pattern.get(), FC_SLANT, r.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern.get(), FC_WIDTH, r.width);
    // The configured rules and then the defaults must be applied before FcFontMatch, which expects
    // a completed pattern.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match) return std::nullopt;
    // The match is the closest font available, so its family may differ from those asked for.
    return faceOf(match.get());
}

// Guards the caches of both lookup functions. It is not held during the fontconfig queries, so a
// slow search doesn't block answers already cached.
std::mutex cacheMutex;

}  // namespace

std::optional<InstalledFace> installedFaceForPostScriptName(const std::string& name) {
    static std::map<std::string, std::optional<InstalledFace>> cache;
    {
        std::lock_guard lock(cacheMutex);
        if (auto it = cache.find(name); it != cache.end()) return it->second;
    }
    std::optional<InstalledFace> found;
    if (!name.empty() && FcInit()) {
        PatternPtr pattern(FcPatternCreate());
        FcPatternAddString(pattern.get(), FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
        auto faces = listFaces(pattern.get());
        // fontconfig compares PostScript names loosely; the name must be the face's own.
        for (auto& face : faces)
            if (face.postScriptName == name) {
                // The face is moved out of the list, so the loop must end here.
                found = std::move(face);
                break;
            }
    }
    std::lock_guard lock(cacheMutex);
    // Two threads may have searched for the same name at once; emplace keeps the entry that came
    // first.
    cache.emplace(name, found);
    return found;
}

std::optional<InstalledFace> installedFaceFor(const FaceRequest& r) {
    using Key = std::tuple<std::string, std::string, int, bool, int>;
    static std::map<Key, std::optional<InstalledFace>> cache;
    // Holds the request fields that the search below reads. A further field that affects the
    // choice must be added here, or different requests would share an answer.
    const Key key{r.family, r.style, r.weight, r.italic, r.width};
    {
        std::lock_guard lock(cacheMutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    std::optional<InstalledFace> found;
    if (FcInit()) {
        std::vector<InstalledFace> faces;
        if (!r.family.empty()) {
            PatternPtr pattern(FcPatternCreate());
            FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(r.family.c_str()));
            faces = listFaces(pattern.get());
        }
        // A family listed under another of its names answers to that name too:
        // keep the name asked for, which is the one the chooser shows.
        for (auto& face : faces) face.family = r.family;
        // An exact style name wins over the numbers, whatever weight, slant or width was
        // requested.
        if (!r.style.empty())
            for (const auto& face : faces)
                if (face.style == r.style) {
                    found = face;
                    break;
                }
        if (!found && !faces.empty()) {
            const InstalledFace* best = &faces.front();
            // Only a strictly smaller distance replaces the best, so among equals the first listed
            // face stays.
            for (const auto& face : faces)
                if (distance(face, r) < distance(*best, r)) best = &face;
            found = *best;
        }
        // Reached when the family is empty or has no listed face. This face keeps its own family
        // name, not the requested one.
        if (!found) found = substitute(r);
    }
    std::lock_guard lock(cacheMutex);
    cache.emplace(key, found);
    return found;
}

std::optional<InstalledFace> faceDrawnFor(const std::string& postScriptName) {
    if (auto face = installedFaceForPostScriptName(postScriptName)) return face;
    const FontFace guess = fontFaceForName(postScriptName.empty() ? "Helvetica" : postScriptName);
    FaceRequest r;
    r.family = guess.families;
    r.weight = static_cast<int>(guess.weight);
    r.italic = guess.style != PANGO_STYLE_NORMAL;
    static constexpr int kWidths[] = {50, 63, 75, 87, 100, 113, 125, 150, 200};
    // Index 4 gives 100, fontconfig's normal width; the clamp keeps the index within the nine
    // entries.
    r.width = kWidths[std::clamp(static_cast<int>(guess.stretch), 0, 8)];
    // Needed here as well, because the lookup above can return without calling FcInit, as it does
    // for an empty name.
    if (!FcInit()) return std::nullopt;
    return substitute(r);
}

}  // namespace bv::render
