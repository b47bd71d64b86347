// The launcher file of a droplet, in the freedesktop desktop-entry format.
#pragma once

#include <string>
#include <vector>

namespace bv {

class DesktopEntry {
public:
    // One Exec argument: in double quotes, with `"`, "`", "$" and "\" escaped
    // by a backslash and "%" doubled, as the Exec key's quoting rules ask.
    static std::string quoteExecArgument(const std::string& argument);
    // A value of a string key: "\" doubled, newline, tab and carriage return
    // escaped, so the value stays on its line and reads back as written.
    static std::string escapeValue(const std::string& value);
    // The MIME types of the accepted extensions (case ignored, no duplicates,
    // unknown ones left out), then inode/directory.
    static std::vector<std::string> mimeTypesForExtensions(const std::vector<std::string>& extensions);

    // [Desktop Entry] with Type, Name, Exec (the program with %F), MimeType.
    static std::string launcher(const std::string& name, const std::string& program,
                                const std::vector<std::string>& mimeTypes);
};

}  // namespace bv
