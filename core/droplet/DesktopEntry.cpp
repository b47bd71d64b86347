/*
 * Builds the text of a launcher from a name, a program path and a list of MIME types, using static
 * functions that share no state. The program path passes through two layers, Exec quoting and then
 * value escaping, while the name needs only the second. The MIME list is worked out separately
 * from file extensions and handed in by the caller.
 */
#include "core/droplet/DesktopEntry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace bv {

std::string DesktopEntry::quoteExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        else if (c == '%') {
            // In an Exec line '%' starts a field code, so it is escaped by doubling, not by a
            // backslash; continue skips the append below, which would add a third.
            out += "%%";
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string DesktopEntry::escapeValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::vector<std::string> DesktopEntry::mimeTypesForExtensions(const std::vector<std::string>& extensions) {
    static const std::map<std::string, std::string> table = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"jfif", "image/jpeg"},
        {"png", "image/png"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"heic", "image/heif"},
        {"heif", "image/heif"},
        {"avif", "image/avif"},
        {"jp2", "image/jp2"},
        {"j2k", "image/jp2"},
        {"jpx", "image/jpx"},
        {"jxl", "image/jxl"},
        {"svg", "image/svg+xml"},
        {"svgz", "image/svg+xml-compressed"},
        {"pdf", "application/pdf"},
        {"bmp", "image/bmp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"ppm", "image/x-portable-pixmap"},
        {"pgm", "image/x-portable-graymap"},
        {"pbm", "image/x-portable-bitmap"},
        {"pnm", "image/x-portable-anymap"},
        {"pfm", "image/x-portable-floatmap"},
        {"exr", "image/x-exr"},
        {"hdr", "image/vnd.radiance"},
        {"fits", "image/fits"},
        {"fit", "image/fits"},
        {"fts", "image/fits"},
        {"psd", "image/vnd.adobe.photoshop"},
        {"dng", "image/x-adobe-dng"},
    };
    std::vector<std::string> types;
    std::set<std::string> seen;
    for (std::string ext : extensions) {
        // Taking unsigned char matters: tolower is undefined for negative values other than EOF.
        // With the next line, ".JPG" becomes "jpg".
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
        auto it = table.find(ext);
        // The set only detects repeats, while the vector keeps the order of first appearance:
        // "png", "jpg", "jpeg" give image/png, image/jpeg.
        if (it != table.end() && seen.insert(it->second).second) types.push_back(it->second);
    }
    // Added whatever the extensions were, so the result is never empty.
    types.push_back("inode/directory");
    return types;
}

std::string DesktopEntry::launcher(const std::string& name, const std::string& program,
                                   const std::vector<std::string>& mimeTypes) {
    std::string mime;
    for (const auto& t : mimeTypes) mime += t + ";";
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=" + escapeValue(name) + "\n";
    out += "Comment=Brevato droplet: drop images or folders to export them\n";
    // Quoting must come first, because a reader undoes the value escapes before it splits the
    // command: /a$b becomes "/a\$b" and is written as "/a\\$b". %F is appended after both steps,
    // outside the quotes, so it remains a field code and its '%' is not doubled.
    out += "Exec=" + escapeValue(quoteExecArgument(program)) + " %F\n";
    out += "Terminal=false\n";
    out += "Categories=Graphics;\n";
    out += "MimeType=" + mime + "\n";
    return out;
}

}  // namespace bv
