/*
 * Turns the text of two command-line options into 32-bit integers. A format name is looked up in
 * lower case, while a size is split into leading digits and a unit whose factor multiplies them.
 * Text that doesn't fit comes back as an Error quoting it as typed.
 */
#include "cli/FormatOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>

namespace bv::cli {

Result<std::int32_t> fileTypeForFormatName(const std::string& name) {
    static const std::map<std::string, std::int32_t> codes{
        {"jpeg", 0}, {"jpg", 0},  {"png", 1},  {"tiff", 2}, {"tif", 2},
        {"gif", 3},  {"webp", 4}, {"avif", 5}, {"heic", 6}, {"jxl", 7},
    };
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto it = codes.find(lower); it != codes.end()) return it->second;
    return Error{"--format: unknown format \"" + name + "\" (one of " + kFormatNames + ")"};
}

Result<std::int32_t> parseFileSize(const std::string& text) {
    const Error bad{"--max-file-size: \"" + text +
                    "\" is not a size (bytes, or a number with k, M, G for 1024s or kB, MB, GB for 1000s)"};
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // Twelve digits always fit a long long, so strtoll below cannot overflow. Empty text, a sign
    // or a leading space gives zero digits and is refused here.
    if (digits == 0 || digits > 12) return bad;
    const std::string unit = text.substr(digits);
    // Case matters here: "kb" and "m" are refused, and so is "1.5M", whose unit would be ".5M".
    static const std::map<std::string, long long> units{
        {"", 1},        {"B", 1},     {"k", 1024},  {"K", 1024},         {"M", 1024 * 1024},
        {"G", 1 << 30}, {"kB", 1000}, {"KB", 1000}, {"MB", 1000 * 1000}, {"GB", 1000 * 1000 * 1000},
    };
    const auto it = units.find(unit);
    if (it == units.end()) return bad;
    const long long number = std::strtoll(text.substr(0, digits).c_str(), nullptr, 10);
    // Dividing the limit avoids a product that could overflow even a long long. For "2G",
    // 2147483647 / 1073741824 is 1, and 2 > 1 is refused; "1G" passes.
    if (number > std::numeric_limits<std::int32_t>::max() / it->second)
        return Error{"--max-file-size: " + text + " is more than the largest limit, 2147483647 bytes"};
    return static_cast<std::int32_t>(number * it->second);
}

}  // namespace bv::cli
