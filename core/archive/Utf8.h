// UTF-8 checks shared by the property-list layer and the text classes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bv {

// Length (1 to 4) of the well-formed UTF-8 sequence starting at s[i], or 0
// when the byte there does not start one (stray continuation bytes, overlong
// forms, encoded surrogates, sequences cut short, code points past U+10FFFF).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

bool isValidUtf8(std::string_view s);

// The text with every byte that belongs to no well-formed sequence replaced
// by U+FFFD.
std::string validUtf8(std::string_view s);

}  // namespace bv
