/*
 * Works out where an image's output goes: the folder with its rebuilt subfolders, a base name that
 * is one usable file name, the extension, and a number if the name is taken. getPathForImageData
 * ties this together: it creates the folder, asks for the name, then tries candidates until one is
 * free. The computing of folder and name is kept apart from the disk access, so both can be asked
 * for without creating anything. The remaining methods swap a path's extension and delete the
 * source file once its options ask for it.
 */
#include "core/settings/HKLocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/naming/HKNaming.h"
#include "core/naming/HKToken.h"
#include "core/settings/HKFiletype.h"
#include "core/util/Log.h"
#include "core/util/Paths.h"

namespace bv {
namespace {

// Replaces only a lone "~" or a leading "~/": with HOME as /home/u, "~/out" becomes "/home/u/out".
// A form like "~name/out" comes back unchanged, as does every path when HOME is unset or empty.
std::string expandTilde(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) return std::string(home) + path.substr(1);
    }
    return path;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b". Whether the path was absolute is lost
// here, and callers that care must look at the leading "/" themselves.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Joins like a path component is appended: exactly one "/" between the two,
// and a leading "/" of the second part never makes it absolute.
std::string joinPath(const std::string& a, const std::string& b) {
    std::size_t from = b.find_first_not_of('/');
    const std::string tail = from == std::string::npos ? "" : b.substr(from);
    if (a.empty()) return tail;
    if (tail.empty()) return a;
    return a.back() == '/' ? a + tail : a + "/" + tail;
}

// The last dot-suffix of a file name; a leading dot starts no suffix.
std::string deletingPathExtension(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    // "photo.v2.jpg" loses only ".jpg", while ".jpg" stays whole, so a name that is not empty
    // never becomes empty.
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string withExtension(const std::string& path, const std::string& extension) {
    return extension.empty() ? path : path + "." + extension;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as an existing
// entry.
bool entryExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A "/" would split the name into folders, and a zero byte would end it early in the system calls
// that take C strings.
void replaceUnsafe(std::string& s) {
    for (char& c : s)
        if (c == '/' || c == '\0') c = '-';
}

bool isUsableFileName(const std::string& s) { return !s.empty() && s != "." && s != ".."; }

// The imported subfolders come from our own import, but a ".." must not take
// the output above its folder.
std::vector<std::string> safeComponents(const std::string& relative) {
    std::vector<std::string> parts = components(relative);
    for (auto& part : parts) {
        // The parts hold no "/" any more, so this only matters for zero bytes. With the next step
        // "a/../b" becomes "a", "_", "b".
        replaceUnsafe(part);
        if (part == "..") part = "_";
    }
    return parts;
}

}  // namespace

// The base class is initialised before the member, so ctx is copied for the options first and
// moved from only afterwards.
HKLocation::HKLocation(SettingsContext ctx)
    : OptionsHolder(std::make_shared<HKLocationOptions>(ctx)), ctx_(std::move(ctx)) {}

HKLocation::OutputName HKLocation::outputNameForImageData(const ImageData& data,
                                                          DataSourceProtocol& delegate) const {
    static const BVImage noImage;
    const BVImage& image = data.bvimage ? *data.bvimage : noImage;
    const std::string dir = folderForImageData(data);

    // The base name: the naming group's, kept to one file name. The droplet
    // drops its last dot-suffix here, so numbered candidates end the same way.
    const auto naming = delegate.naming();
    std::string name = naming ? naming->nameForImageWithImageData(data) : nameWithoutExtension(data.name);
    replaceUnsafe(name);
    if (ctx_.isDroplet()) name = deletingPathExtension(name);
    // Falls back from the generated name to the source's name and then to "_". Each step gets the
    // same cleaning, as the source's name may be just as unusable.
    if (!isUsableFileName(name)) {
        name = nameWithoutExtension(data.name);
        replaceUnsafe(name);
        if (ctx_.isDroplet()) name = deletingPathExtension(name);
        if (!isUsableFileName(name)) name = "_";
    }

    const auto filetype = delegate.filetype();
    const std::string extension = filetype ? filetype->getExtensionForImage(image) : "";
    return OutputName{joinPath(dir, name), extension};
}

// The number goes before the extension: base "img" with "jpg" gives "img.jpg" for 0 and "img
// 2.jpg" for 2.
std::string HKLocation::OutputName::candidate(long long n) const {
    return withExtension(n == 0 ? base : base + " " + std::to_string(n), extension);
}

std::string HKLocation::getPathForImageData(ImageData& data, DataSourceProtocol& delegate,
                                            const std::string* freePath,
                                            const std::function<bool(const std::string&)>& reserved) const {
    const std::string dir = folderForImageData(data);
    // A failure is only logged; the path is still computed and returned.
    if (!createFolders(dir)) logLine("Couldn't create the subfolders!");
    const OutputName name = outputNameForImageData(data, delegate);
    // Both sides are normalised as text, so "a/./b.jpg" matches "a/b.jpg". Links are not resolved.
    const std::string freeNormal =
        freePath ? std::filesystem::path(*freePath).lexically_normal().string() : std::string();
    // The test for freePath comes first, so that path counts as free even though it exists or is
    // reserved.
    auto taken = [&](const std::string& path) {
        if (freePath && std::filesystem::path(path).lexically_normal().string() == freeNormal) return false;
        return entryExists(path) || (reserved && reserved(path));
    };
    // With "img.jpg" on disk and "img 1.jpg" reserved, the loop stops at 2 and the result is "img
    // 2.jpg".
    long long n = 0;
    while (taken(name.candidate(n))) ++n;
    return name.candidate(n);
}

std::string HKLocation::folderForImageData(const ImageData& data) const {
    const auto o = options();
    static const BVImage noImage;
    const BVImage& image = data.bvimage ? *data.bvimage : noImage;
    // A folder set on the record wins over the folder of the source image.
    const std::string folder = data.path ? *data.path : parentFolder(image.path());
    // The folder of p = folder + relPath (or + name): every component but the last.
    std::vector<std::string> parts = safeComponents(o->rememberSubfolders() ? image.relPath() : image.name());
    std::string dir = folder;
    // Writing i + 1 < size instead of i < size - 1 matters for an empty list, where the unsigned
    // subtraction would wrap. A relative path "a/b/x.jpg" adds "a" and "b" to the folder.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir = joinPath(dir, parts[i]);
    return dir;
}

std::string HKLocation::getNewPathForPath(const std::string& path, const BVImage& image,
                                          DataSourceProtocol& delegate) const {
    std::string stem = path;
    if (ctx_.isDroplet()) {
        // Only the part after the last "/" is searched for a suffix, so a dot in a folder name, as
        // in "/a.b/img", cuts nothing.
        const std::size_t slash = path.find_last_of('/');
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        stem = path.substr(0, start) + deletingPathExtension(path.substr(start));
    }
    const auto filetype = delegate.filetype();
    return withExtension(stem, filetype ? filetype->getExtensionForImage(image) : "");
}

bool HKLocation::createFolders(const std::string& path) {
    const std::string expanded = expandTilde(path);
    // A relative path stays relative to the working folder instead of being
    // rebuilt from the root.
    std::string current = expanded.starts_with("/") ? "/" : ".";
    // mkdir makes one level at a time, so the folders are made from the top down. The first
    // failure ends the walk and leaves the folders made so far.
    for (const auto& component : components(expanded)) {
        if (!createFolderWithName(component, current)) return false;
        current = joinPath(current, component);
    }
    return true;
}

bool HKLocation::createFolderWithName(const std::string& name, const std::string& directory) {
    const std::string target = joinPath(expandTilde(directory), name);
    struct stat st;
    // stat follows links, so a link to a folder is accepted as that folder.
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (::mkdir(target.c_str(), 0777) == 0) return true;
    // Made a moment ago by another image's thread.
    return errno == EEXIST && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status HKLocation::removeOriginalIfNecessary(BVImage& image) const {
    if (!options()->removeOriginal()) return success();
    // A source that is already gone counts as removed, so only a file that could not be deleted
    // gives an Error.
    if (::unlink(image.path().c_str()) == 0 || errno == ENOENT) return success();
    return Error{"\"" + image.path() + "\" could not be removed: " + std::strerror(errno)};
}

}  // namespace bv
