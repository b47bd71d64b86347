/*
 * Settles clashes between output names in memory, before any image is exported. make() asks the
 * location for each image's name using a record without pixel sizes, and the constructor then
 * walks those names in list order. The result is two tables that must agree: position to path, and
 * normalised path to position.
 */
#include "core/export/NamePlan.h"

#include <filesystem>

#include "core/util/Paths.h"

namespace bv {

namespace {

// Works on the text alone, so "out/./a.jpg" equals "out/a.jpg" but a symbolic link does not equal
// its target. Keys and lookups must both pass through here.
std::string normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// The record the pipeline builds for the image before it reads any pixels.
ImageData recordFor(const std::shared_ptr<BVImage>& image, std::int32_t position,
                    const std::optional<std::string>& folder) {
    ImageData data;
    data.originalPath = image->relPath();
    data.path = folder;
    data.name = image->name();
    data.index = position;
    data.bvimage = image;
    return data;
}

}  // namespace

NamePlan::NamePlan(const std::vector<HKLocation::OutputName>& names) {
    paths_.reserve(names.size());
    for (const auto& name : names) {
        // The count restarts for each name: three images with identical candidates get
        // candidate(0), candidate(1) and candidate(2).
        long long n = 0;
        while (positions_.contains(normal(name.candidate(n)))) ++n;
        const std::string path = name.candidate(n);
        // Must precede the push_back, while the size of paths_ is still this name's position.
        positions_.emplace(normal(path), static_cast<std::int32_t>(paths_.size()));
        paths_.push_back(path);
    }
}

std::shared_ptr<const NamePlan> NamePlan::make(DataSourceProtocol& owner, const HKLocation& location,
                                               const std::vector<std::shared_ptr<BVImage>>& images,
                                               const std::optional<std::string>& runFolder) {
    const auto options = location.options();
    if (!options || options->removeOriginal()) return nullptr;
    std::vector<HKLocation::OutputName> names;
    names.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& image = images[i];
        if (!image) return nullptr;
        const std::optional<std::string> folder =
            options->locationOption() == 0 ? std::optional(parentFolder(image->path())) : runFolder;
        ImageData data = recordFor(image, static_cast<std::int32_t>(i), folder);
        names.push_back(location.outputNameForImageData(data, owner));
        // The first image is named twice, without sizes and then as 1 x 1; a differing base shows
        // that the name depends on them.
        if (i == 0) {
            // A name built from pixel sizes is known only once the image is read.
            data.originalSize = {1.0, 1.0};
            data.newSize = {1.0, 1.0};
            if (location.outputNameForImageData(data, owner).base != names.back().base) return nullptr;
        }
    }
    return std::make_shared<const NamePlan>(names);
}

const std::string* NamePlan::pathFor(std::int32_t position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= paths_.size()) return nullptr;
    return &paths_[static_cast<std::size_t>(position)];
}

// False for a path that nobody planned, as well as for the position's own.
bool NamePlan::reservedForOther(const std::string& path, std::int32_t position) const {
    auto it = positions_.find(normal(path));
    return it != positions_.end() && it->second != position;
}

}  // namespace bv
