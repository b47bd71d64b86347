/*
 * Takes path strings apart and joins them without asking the disk, and lists or creates folders on
 * it. The string functions first drop trailing slashes through one shared helper, so "a/b/" and
 * "a/b" give the same answers. The recursive listing keeps its paths relative to the start folder
 * and joins each one to that folder just before looking it up. No state is kept between calls, and
 * a subfolder that cannot be opened shortens the listing instead of stopping it.
 */
#include "core/images/TNFileManagerExtensions.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace bv {
namespace {

// The path without its trailing slashes; "/" stays "/".
std::string withoutTrailingSlashes(const std::string& path) {
    std::size_t end = path.find_last_not_of('/');
    // No character but slashes was found: "///" becomes "/", and an empty path stays empty.
    if (end == std::string::npos) return path.empty() ? path : "/";
    return path.substr(0, end + 1);
}

// The names in a folder, without "." and "..", sorted bytewise; false when
// the folder cannot be opened.
bool listFolder(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    closedir(dir);
    // readdir promises no order, so the sort is what makes the listing repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace

bool TNFileManagerExtensions::createDirectoryIfNecessary(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return true;
}

std::vector<std::string> TNFileManagerExtensions::subpathsAtPath(const std::string& folder) {
    std::vector<std::string> result;
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return result;

    // Folders walked so far, so that a symbolic link back to one of them (an
    // ancestor in particular) cannot send the walk round in circles.
    std::set<std::pair<dev_t, ino_t>> visited{{st.st_dev, st.st_ino}};
    const std::string base = withoutTrailingSlashes(folder);

    // Depth-first with an explicit stack: deep trees must not exhaust ours.
    std::vector<std::string> pending;
    auto pushChildren = [&](const std::string& dirPath, const std::string& relPrefix) {
        std::vector<std::string> names;
        if (!listFolder(dirPath, names)) return;
        // Pushed in reverse because the stack is popped from the back: for "a" and "b" it holds b,
        // a, so "a" comes out first, and the children of "a" then land above "b" and are listed
        // before it.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            pending.push_back(relPrefix.empty() ? *it : relPrefix + "/" + *it);
        }
    };
    pushChildren(base, "");
    while (!pending.empty()) {
        std::string rel = std::move(pending.back());
        pending.pop_back();
        const std::string full = stringByAppendingPathComponent(base, rel);
        // Recorded before the checks below, which only decide whether to descend; files, dangling
        // links and folders already walked therefore still appear in the result.
        result.push_back(rel);
        // stat follows links, so a link to a folder is entered like the folder.
        if (stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!visited.insert({st.st_dev, st.st_ino}).second) continue;
        pushChildren(full, rel);
    }
    return result;
}

std::string TNFileManagerExtensions::lastPathComponent(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    if (trimmed == "/") return trimmed;
    std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string TNFileManagerExtensions::pathExtension(const std::string& path) {
    const std::string last = lastPathComponent(path);
    std::size_t dot = last.rfind('.');
    // "photo.tar.gz" gives "gz", while ".hidden" has its only dot at 0 and gives nothing.
    if (dot == std::string::npos || dot == 0 || last == "/") return {};
    return last.substr(dot + 1);
}

std::string TNFileManagerExtensions::stringByDeletingPathExtension(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    const std::string last = lastPathComponent(trimmed);
    std::size_t dot = last.rfind('.');
    if (last == "/" || dot == std::string::npos || dot == 0) return trimmed;
    // For "dir/photo.jpg" the last component has 9 characters with its dot at 5, so 4 are cut from
    // the end and "dir/photo" remains.
    return trimmed.substr(0, trimmed.size() - (last.size() - dot));
}

std::string TNFileManagerExtensions::stringByAppendingPathComponent(const std::string& path,
                                                                    const std::string& component) {
    std::size_t start = component.find_first_not_of('/');
    const std::string tail = start == std::string::npos ? std::string() : component.substr(start);
    if (path.empty()) return withoutTrailingSlashes(tail);
    std::string head = withoutTrailingSlashes(path);
    if (tail.empty()) return head;
    // The root already ends in its slash; adding another would turn "/" and "a" into "//a".
    if (head != "/") head += '/';
    return withoutTrailingSlashes(head + tail);
}

}  // namespace bv
