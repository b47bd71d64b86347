// Splitting a path into its folder and its last component, as text: nothing
// is looked up on disc, and a trailing "/" is not treated specially.
#pragma once

#include <string>
#include <string_view>

namespace bv {

// Everything before the last "/": "/" for a path right below the root, empty
// for a bare name (the working folder; see openableFolder).
inline std::string parentFolder(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// Everything after the last "/"; the whole path when it has none.
inline std::string lastPathPart(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A folder as the system calls take it: the working folder for empty.
inline std::string openableFolder(const std::string& folder) { return folder.empty() ? "." : folder; }

}  // namespace bv
