// File-manager helpers of the image list and the presets: path strings taken
// apart as the platform's path functions do, the recursive folder listing the
// importer walks, and creating a folder when it is missing.
#pragma once

#include <string>
#include <vector>

namespace bv {

class TNFileManagerExtensions {
public:
    // True when a folder exists at path; false when something that is not a
    // folder is there; otherwise creates the folder with any missing parents
    // and answers true whether or not that worked (callers find out on use).
    static bool createDirectoryIfNecessary(const std::string& path);

    // Every entry below folder at any depth, files and folders alike, hidden
    // ones included, as paths relative to folder. Entries are sorted by name
    // within each folder and listed depth-first (a folder, then its contents).
    // Symbolic links to folders are followed, but a folder already walked (by
    // device and inode, the starting folder included) is not walked again, so
    // a link loop ends that branch. Unreadable folders are listed but not
    // entered. Empty when folder is not a readable folder.
    static std::vector<std::string> subpathsAtPath(const std::string& folder);

    // Path strings, as the platform's path functions treat them: trailing
    // slashes do not count, the extension is the text after the last "." of
    // the last component (none when that component starts with its only dot).
    static std::string lastPathComponent(const std::string& path);
    static std::string pathExtension(const std::string& path);
    static std::string stringByDeletingPathExtension(const std::string& path);
    static std::string stringByAppendingPathComponent(const std::string& path, const std::string& component);
};

}  // namespace bv
