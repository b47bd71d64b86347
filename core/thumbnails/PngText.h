// The text chunks of a PNG file, read and written without decoding a pixel:
// how the thumbnail cache keeps each thumbnail's URI, modification time and
// sizes. The cache is a folder every program of the user writes into, so
// the reader takes any bytes and answers an error for anything that is not
// a well-formed PNG stream; it allocates nothing beyond the bytes it is
// given and the texts it returns.
//
// Thread contract: plain functions over the bytes given; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/util/Result.h"

namespace bv::thumbs {

struct PngTextEntry {
    std::string keyword;  // Latin-1, 1 to 79 bytes
    std::string text;     // as stored: Latin-1 (tEXt, zTXt) or UTF-8 (iTXt); no NUL
};

struct PngTextInfo {
    int width = 0;  // from IHDR
    int height = 0;
    std::vector<PngTextEntry> texts;  // the text chunks, in file order
};

// Checks the signature, that IHDR comes first with sane values, that every
// chunk lies within the bytes with a matching CRC, and that the stream ends
// with IEND; collects the texts of the tEXt, zTXt and iTXt chunks (other
// programs that share the cache compress long texts), at most kMaxPngTexts
// of them, each at most kMaxPngTextBytes long; a text chunk that is damaged
// or longer is skipped. The Error says what is wrong, without a file name
// (the caller adds it).
inline constexpr std::size_t kMaxPngTexts = 64;
inline constexpr std::size_t kMaxPngTextBytes = 64 * 1024;
Result<PngTextInfo> readPngText(std::span<const std::uint8_t> png);

// The value of the first text with this keyword, if any.
const std::string* findPngText(const PngTextInfo& info, const std::string& keyword);

// The PNG with a tEXt chunk for each entry right after its IHDR (readers that
// stop at the pixels still see them). Error for a keyword or text the chunk
// cannot hold, or bytes that do not start with a PNG signature and IHDR.
Result<std::vector<std::uint8_t>> withPngTexts(std::span<const std::uint8_t> png,
                                               const std::vector<PngTextEntry>& texts);

}  // namespace bv::thumbs
