// The export's short forms of file-type settings: --format NAME and
// --max-file-size SIZE.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/util/Result.h"

namespace bv::cli {

// The names --format takes, in code order, for help texts and messages.
inline constexpr const char* kFormatNames = "jpeg, png, tiff, gif, webp, avif, heic, jxl";

// The file-type code of a format name: jpeg (jpg), png, tiff (tif), gif,
// webp, avif, heic, jxl, in any case.
Result<std::int32_t> fileTypeForFormatName(const std::string& name);

// A size in bytes: digits with an optional unit, as coreutils read them:
// k/K, M, G for 1024, 1024^2, 1024^3; kB, MB, GB for 1000, 1000^2, 1000^3;
// B or none for bytes. 0 switches the limit off. At most 2^31 - 1 bytes.
Result<std::int32_t> parseFileSize(const std::string& text);

}  // namespace bv::cli
