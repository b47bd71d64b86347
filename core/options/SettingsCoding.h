// Reading the values that the settings archives nest as data holding a keyed
// archive of their own (colours, the watermark's text).
#pragma once

#include <optional>
#include <string>

#include "core/archive/KeyedArchive.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"

namespace bv {

// None when the key is missing or nil. Nested data that is not an archive of
// the expected class makes the decoder fail with a message naming the key.
// An object archived in place instead of as data is accepted too.
std::optional<Color> decodeNestedColor(archive::Decoder& coder, const std::string& key);
std::optional<AttributedString> decodeNestedAttributedString(archive::Decoder& coder, const std::string& key);

}  // namespace bv
