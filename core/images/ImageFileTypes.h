// The extensions the importer accepts: what the installed libvips loaders
// read, each in lower case and in upper case, compared exactly (so "jpg" and
// "JPG" are accepted, "Jpg" is not), without the leading dot.
//
// Thread contract: the list is built once, on first use, from any thread.
#pragma once

#include <string>
#include <vector>

namespace bv {

// Sorted, without duplicates.
const std::vector<std::string>& imageFileTypes();
bool isImageFileType(const std::string& extension);

}  // namespace bv
