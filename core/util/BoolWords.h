// The words a user may type for a yes-or-no value (command-line options,
// --set assignments): exactly these, in lower case.
#pragma once

#include <optional>
#include <string_view>

namespace bv {

// true for "true", "yes", "on", "1"; false for "false", "no", "off", "0";
// nothing for any other text. A caller that reads "1" and "0" as numbers
// tries numbers first.
inline std::optional<bool> parseBoolWord(std::string_view text) {
    if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
    if (text == "false" || text == "no" || text == "off" || text == "0") return false;
    return std::nullopt;
}

}  // namespace bv
