// The formats Brevato reads: the extensions the importer accepts and the
// libvips loaders a source may be decoded by.
//
// Extensions are what the accepted loaders read, plus the common aliases of
// those formats (.jfif, .mpo, ...), without the leading dot and compared
// without regard to case. A file's name only decides whether it is imported;
// which loader decodes it is found from its content, and a loader outside
// the accepted ones is refused whatever the name says.
//
// Thread contract: the lists are built once, on first use, from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv {

// Sorted, without duplicates: each extension in lower case and in upper case
// (the droplet's launcher lists them so).
const std::vector<std::string>& imageFileTypes();
// Any mix of case: "jpg", "JPG" and "Jpg" alike.
bool isImageFileType(const std::string& extension);

// Whether the libvips loader of that class (as vips_foreign_find_load_source
// names it: "VipsForeignLoadJpegSource") reads one of the accepted formats.
// Documents, vector drawings, matrices, scientific and slide formats are not.
bool isAcceptedLoader(const char* loaderClassName);

// The formats that only ImageMagick reads here, told by the first bytes of
// the file (BMP, Windows icons and cursors, Targa, Photoshop). ImageMagick
// reads far more by content, some of which draw other files in, so only
// these go to it.
bool isMagickOnlyFormat(std::string_view firstBytes);

}  // namespace bv
