/*
 * Walks a PNG stream chunk by chunk to collect its dimensions and texts, and splices new text
 * chunks into an existing stream. When reading, a fault in the framing or a checksum ends the walk
 * with an error, while a text chunk with a bad layout is merely dropped. Compressed texts are
 * inflated under a size cap. Writing produces only uncompressed tEXt chunks and applies the same
 * keyword, length and NUL rules as reading, so what it adds can be read back. The only shared
 * state is a CRC table that does not change once built.
 */
#include "core/thumbnails/PngText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include <zlib.h>

namespace bv::thumbs {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The PNG format's own limit for a chunk's length and for a dimension.
constexpr std::uint32_t kMaxChunkLength = 0x7fffffffu;

// Entry n is the remainder of byte n after eight shifts through the reflected CRC-32 polynomial,
// which lets crcOf take a byte per step. The function-local static is built once, even when
// several threads arrive together.
const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// The register starts as all ones and is inverted at the end, as PNG requires. The four bytes of
// an empty IEND chunk's type give 0xae426082.
std::uint32_t crcOf(std::span<const std::uint8_t> bytes) {
    const auto& table = crcTable();
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Reads big-endian, so 00 00 01 00 is 256. The caller must have made sure that four bytes are
// there.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

bool typeIs(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

bool validType(const std::uint8_t* type) {
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    return true;
}

// The loop variable is unsigned because Latin-1 bytes from 161 up would be negative in a signed
// char and fail the first comparison. The lower bound also keeps out NUL, which separates keyword
// and text.
bool validKeyword(const std::string& keyword) {
    if (keyword.empty() || keyword.size() > 79) return false;
    for (unsigned char c : keyword)
        if (c < 32 || (c > 126 && c < 161)) return false;
    return true;
}

// A compressed text, inflated to at most kMaxPngTextBytes; none when it is
// damaged or longer.
std::optional<std::string> inflated(std::span<const std::uint8_t> data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    // The extra byte tells a text of exactly the limit from a longer one: 65536 bytes pass, and
    // 65537 fill the buffer and are refused.
    std::string out(kMaxPngTextBytes + 1, '\0');
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(std::min<std::size_t>(data.size(), UINT32_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // All input and output space is offered in one call, so any status but Z_STREAM_END means
    // truncated data, corrupt data or too little room.
    const int status = inflate(&z, Z_FINISH);
    const std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    if (status != Z_STREAM_END || produced > kMaxPngTextBytes) return std::nullopt;
    out.resize(produced);
    return out;
}

// The keyword and the text of a tEXt, zTXt or iTXt chunk; none for a chunk
// that does not follow its layout, which readers of ancillary chunks skip.
std::optional<PngTextEntry> textOf(const std::uint8_t* type, std::span<const std::uint8_t> data) {
    const auto* begin = reinterpret_cast<const char*>(data.data());
    const auto* end = begin + data.size();
    const auto* sep = static_cast<const char*>(std::memchr(begin, 0, data.size()));
    if (!sep) return std::nullopt;
    PngTextEntry entry{std::string(begin, sep), {}};
    if (!validKeyword(entry.keyword)) return std::nullopt;
    const char* rest = sep + 1;
    bool compressed = false;
    if (typeIs(type, "zTXt")) {
        if (rest == end || *rest != 0) return std::nullopt;  // method 0, deflate, is the only one
        ++rest;
        compressed = true;
    } else if (typeIs(type, "iTXt")) {
        // Two bytes follow the keyword's NUL: a compression flag of 0 or 1, and a method that must
        // be 0 even when the text is not compressed.
        if (end - rest < 2 || (rest[0] != 0 && rest[0] != 1) || rest[1] != 0) return std::nullopt;
        compressed = rest[0] == 1;
        rest += 2;
        // Both fields may be empty but each needs its NUL. From "en", NUL, NUL, "hello" the first
        // pass skips "en", the second the empty keyword, and rest is left at "hello".
        for (int skip = 0; skip < 2; ++skip) {  // the language tag, the translated keyword
            const auto* nul = static_cast<const char*>(std::memchr(rest, 0, std::size_t(end - rest)));
            if (!nul) return std::nullopt;
            rest = nul + 1;
        }
    }
    if (compressed) {
        auto text = inflated(data.subspan(std::size_t(rest - begin)));
        if (!text) return std::nullopt;
        entry.text = std::move(*text);
    } else {
        if (std::size_t(end - rest) > kMaxPngTextBytes) return std::nullopt;
        entry.text.assign(rest, end);
    }
    // Checked after inflating, so that compressed texts keep the no-NUL rule of PngTextEntry too.
    if (entry.text.find('\0') != std::string::npos) return std::nullopt;
    return entry;
}

}  // namespace

// The loop is left only by an error or at IEND; bytes after IEND are not looked at.
Result<PngTextInfo> readPngText(std::span<const std::uint8_t> png) {
    if (png.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), png.begin()))
        return Error{"is not a PNG file"};
    PngTextInfo info;
    std::size_t at = kSignature.size();
    bool first = true;
    bool sawData = false;
    while (true) {
        // Twelve bytes are the least a chunk takes: length, type and CRC of four each. The
        // position never passes the end of the bytes, so the subtraction cannot wrap.
        if (png.size() - at < 12) return Error{"is a PNG file cut short"};
        const std::uint32_t length = be32(&png[at]);
        const std::uint8_t* type = &png[at + 4];
        // Comparing with what remains, rather than adding the length to the position, avoids
        // overflow; the test above guarantees the 12 can be subtracted.
        if (length > kMaxChunkLength || length > png.size() - at - 12)
            return Error{"is a PNG file cut short"};
        if (!validType(type)) return Error{"is a damaged PNG file (a chunk of no valid type)"};
        const std::span<const std::uint8_t> data = png.subspan(at + 8, length);
        // The checksum covers the type and the data but not the length field, hence the start at 4
        // and the extra 4 bytes.
        if (crcOf(png.subspan(at + 4, length + 4)) != be32(&png[at + 8 + length]))
            return Error{"is a damaged PNG file (a chunk's checksum does not match)"};
        if (first) {
            if (!typeIs(type, "IHDR") || length != 13) return Error{"is a damaged PNG file (no IHDR first)"};
            const std::uint32_t w = be32(&data[0]), h = be32(&data[4]);
            // The upper limit also ensures that both values fit in an int.
            if (w == 0 || h == 0 || w > kMaxChunkLength || h > kMaxChunkLength)
                return Error{"is a damaged PNG file (its size is out of range)"};
            info.width = int(w);
            info.height = int(h);
            first = false;
        } else if (typeIs(type, "IHDR")) {
            return Error{"is a damaged PNG file (a second IHDR)"};
        } else if (typeIs(type, "IDAT")) {
            sawData = true;
        } else if (typeIs(type, "IEND")) {
            if (!sawData) return Error{"is a PNG file without pixels"};
            return info;
        } else if ((typeIs(type, "tEXt") || typeIs(type, "zTXt") || typeIs(type, "iTXt")) &&
                   info.texts.size() < kMaxPngTexts) {
            // Once kMaxPngTexts entries are held, further text chunks are passed over like unknown
            // ones, though their framing and checksum are still checked.
            if (auto entry = textOf(type, data)) info.texts.push_back(std::move(*entry));
        }
        at += 12 + std::size_t(length);
    }
}

// The pointer refers into info and holds only while info lives and its texts are not changed.
// Keywords must match exactly, including case.
const std::string* findPngText(const PngTextInfo& info, const std::string& keyword) {
    for (const auto& entry : info.texts)
        if (entry.keyword == keyword) return &entry.text;
    return nullptr;
}

// Text chunks already in the stream are kept and follow the new ones, so for a repeated keyword
// findPngText returns the new text.
Result<std::vector<std::uint8_t>> withPngTexts(std::span<const std::uint8_t> png,
                                               const std::vector<PngTextEntry>& texts) {
    // 8 bytes of signature, 12 of chunk framing and 13 of data put the end of IHDR at 33.
    const std::size_t ihdrEnd = kSignature.size() + 12 + 13;
    if (png.size() < ihdrEnd || !std::equal(kSignature.begin(), kSignature.end(), png.begin()) ||
        be32(&png[8]) != 13 || !typeIs(&png[12], "IHDR"))
        return Error{"is not a PNG stream that starts with its header"};
    std::vector<std::uint8_t> out(png.begin(), png.begin() + ihdrEnd);
    for (const auto& entry : texts) {
        if (!validKeyword(entry.keyword))
            return Error{"\"" + entry.keyword + "\" cannot be a PNG text keyword"};
        if (entry.text.find('\0') != std::string::npos)
            return Error{"the text of \"" + entry.keyword + "\" holds a NUL byte"};
        if (entry.text.size() > kMaxPngTextBytes)
            return Error{"the text of \"" + entry.keyword + "\" is too long"};
        // Keyword, separating NUL and text: "Title" with "abc" makes 5 + 1 + 3 = 9.
        const std::size_t length = entry.keyword.size() + 1 + entry.text.size();
        putBe32(out, std::uint32_t(length));
        // Marks where the checksum begins, after the length field. An index stays valid when the
        // vector reallocates, as a pointer would not.
        const std::size_t typeAt = out.size();
        out.insert(out.end(), {'t', 'E', 'X', 't'});
        out.insert(out.end(), entry.keyword.begin(), entry.keyword.end());
        out.push_back(0);
        out.insert(out.end(), entry.text.begin(), entry.text.end());
        putBe32(out, crcOf(std::span(out).subspan(typeAt)));
    }
    // The rest of the stream is copied byte for byte, and its chunks keep their checksums because
    // a CRC does not depend on position.
    out.insert(out.end(), png.begin() + ihdrEnd, png.end());
    return out;
}

}  // namespace bv::thumbs
