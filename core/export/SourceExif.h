// A source's EXIF block, passed on to the encoder as it is. Any thread.
#pragma once

#include <optional>
#include <string>

#include <vips/vips8>

namespace bv {

// The EXIF block of a file, read from its header without decoding pixels;
// nothing when the file has none or cannot be read (or is of a format we do
// not read). loadSource keeps it in SourceHealth::exif already.
std::optional<std::string> readExifBlock(const std::string& path);

// The EXIF block a decoded image's header carries, if any.
std::optional<std::string> exifOf(const vips::VImage& image);

}  // namespace bv
