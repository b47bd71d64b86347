// The cache's text chunks: read from any bytes without a crash or a
// misplaced read, in each of the three forms other programs write them, and
// written so that they read back exactly.
#include "core/thumbnails/PngText.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <vips/vips8>

#include "core/render/VipsRuntime.h"

namespace bv::thumbs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0D. The braces
// build the string from four chars, so zero bytes are kept.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The length counts the data alone, while the CRC covers type and data. An empty IEND is therefore
// 12 bytes: a zero length, four letters and the checksum.
std::string chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
}

std::string deflated(const std::string& text) {
    // compressBound gives the worst case, and compress then overwrites size with the bytes really
    // used. Without the resize below, the stream would be followed by leftover zeros.
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
             uLong(text.size()));
    out.resize(size);
    return out;
}

// A real 3 x 2 PNG from libvips, split after its IHDR so tests can put
// chunks of their own in.
struct Png {
    std::string head, tail;
    Png() {
        // libvips has to be running before the first image is made.
        startVips();
        auto image =
            vips::VImage::black(3, 2, vips::VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR);
        VipsBlob* blob = image.pngsave_buffer();
        std::size_t size = 0;
        const auto* data = static_cast<const char*>(vips_blob_get(blob, &size));
        // The blob owns the memory data points to, so the bytes are copied before the blob is
        // released.
        const std::string all(data, size);
        vips_area_unref(VIPS_AREA(blob));
        // 33 is the 8-byte signature plus the 25 bytes of IHDR: length 4, type 4, data 13, CRC 4.
        head = all.substr(0, 33);
        tail = all.substr(33);
    }
    Bytes with(const std::string& chunks) const {
        const std::string all = head + chunks + tail;
        return {all.begin(), all.end()};
    }
};

TEST(PngText, ReadsPlainCompressedAndInternationalTexts) {
    const Png png;
    const std::string uri = "file:///home/someone/Pictures/a rather long name for zTXt to be used.jpg";
    // Lengths are spelt out because the strings hold NULs: 12 for the keyword, 1 for the separator
    // and 10 digits make 23. The literal is broken after \0 since "\017" would be read as one
    // octal escape. In the iTXt chunks the two bytes after the keyword's NUL are the compression
    // flag and method, followed by the language and the translated keyword, each closed by a NUL.
    const Bytes bytes = png.with(chunk("tEXt", std::string("Thumb::MTime\0"
                                                           "1700000000",
                                                           23)) +
                                 chunk("zTXt", std::string("Thumb::URI\0\0", 12) + deflated(uri)) +
                                 chunk("iTXt", std::string("Title\0\0\0en\0Titel\0", 17) + "caf\xc3\xa9") +
                                 chunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + deflated("packed")));
    auto info = readPngText(bytes);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->width, 3);
    EXPECT_EQ(info->height, 2);
    ASSERT_EQ(info->texts.size(), 4u);
    EXPECT_EQ(*findPngText(*info, "Thumb::MTime"), "1700000000");
    EXPECT_EQ(*findPngText(*info, "Thumb::URI"), uri);
    EXPECT_EQ(*findPngText(*info, "Title"), "caf\xc3\xa9");
    EXPECT_EQ(*findPngText(*info, "Comment"), "packed");
    EXPECT_EQ(findPngText(*info, "Software"), nullptr);
}

TEST(PngText, RefusesStreamsThatAreNotWholePngs) {
    const Png png;
    const Bytes whole = png.with("");
    Bytes badCrc = whole;
    // One flipped bit is enough to make IHDR's stored and computed checksums disagree.
    badCrc[30] ^= 1;  // inside IHDR's data
    // The claimed length is still within PNG's 31-bit limit, so the chunk is refused for running
    // past the end of the bytes.
    std::string lying = png.head + be32(0x7ffffff0) + "tEXt" + png.tail;
    std::string noData = png.head + chunk("IEND", "");
    const std::string textFirst =
        png.head.substr(0, 8) + chunk("tEXt", std::string("a\0b", 3)) + png.head.substr(8) + png.tail;
    std::string zeroWidth = png.head;
    // Replaces all 25 bytes of IHDR with a rebuilt chunk whose checksum is right; otherwise the
    // checksum would be refused before the zero width was noticed.
    zeroWidth.replace(8, 25, chunk("IHDR", be32(0) + be32(2) + std::string("\x08\x02\0\0\0", 5)));
    struct Case {
        const char* what;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"empty", {}, "not a PNG"},
        {"signature only", Bytes(whole.begin(), whole.begin() + 8), "cut short"},
        {"cut before IEND", Bytes(whole.begin(), whole.end() - 6), "cut short"},
        {"a chunk longer than the file", Bytes(lying.begin(), lying.end()), "cut short"},
        {"checksum", badCrc, "checksum"},
        {"no pixels", Bytes(noData.begin(), noData.end()), "without pixels"},
        {"zero width", Bytes(zeroWidth.begin(), zeroWidth.end()), "out of range"},
        {"a text before IHDR", Bytes(textFirst.begin(), textFirst.end()), "no IHDR first"},
    };
    for (const auto& c : cases) {
        auto info = readPngText(c.bytes);
        ASSERT_FALSE(info.ok()) << c.what;
        // Matching the reason, and not just the failure, shows that each stream is turned down by
        // the check it was built for.
        EXPECT_NE(info.error().find(c.says), std::string::npos) << c.what << ": " << info.error();
    }
    // The control case: the unaltered bytes read, so the refusals above come from the damage.
    EXPECT_TRUE(readPngText(whole).ok());
}

// Damaged text chunks are skipped, the rest of the file still read.
TEST(PngText, SkipsTextChunksThatBreakTheirLayout) {
    const Png png;
    // One byte over the limit once inflated, but tiny while compressed, so the limit has to be
    // applied to the inflated size.
    const std::string bomb = deflated(std::string(kMaxPngTextBytes + 1, 'x'));
    // In order: no NUL at all, an empty keyword, an unknown compression method, data that does not
    // inflate, too much text, and an iTXt that ends early. Its length of 9 takes in the literal's
    // own closing NUL, so the language is terminated but the translated keyword is not. The intact
    // chunk comes last and reuses Thumb::URI, showing that the damaged ones before it neither stop
    // the reading nor leave an entry.
    auto info = readPngText(png.with(
        chunk("tEXt", "no separator") + chunk("tEXt", std::string("\0empty keyword", 14)) +
        chunk("zTXt", std::string("Thumb::URI\0\1", 12) + deflated("method 1")) +
        chunk("zTXt", std::string("Thumb::URI\0\0", 12) + "not deflate") +
        chunk("zTXt", std::string("Big\0\0", 5) + bomb) + chunk("iTXt", std::string("Cut\0\0\0en", 9)) +
        chunk("tEXt", std::string("Thumb::URI\0file:///ok", 21))));
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_EQ(info->texts.size(), 1u);
    EXPECT_EQ(info->texts[0].text, "file:///ok");
}

TEST(PngText, WrittenTextsReadBackInOrderBeforeThePixels) {
    const Png png;
    const std::vector<PngTextEntry> texts{
        {"Thumb::URI", "file:///tmp/a%20b.jpg"}, {"Thumb::MTime", "12"}, {"Software", ""}};
    auto written = withPngTexts(png.with(""), texts);
    ASSERT_TRUE(written.ok()) << written.error();
    auto info = readPngText(*written);
    ASSERT_TRUE(info.ok()) << info.error();
    // Asserted, since the loop indexes both lists by the same position. The empty Software text
    // must survive as an entry too.
    ASSERT_EQ(info->texts.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(info->texts[i].keyword, texts[i].keyword);
        EXPECT_EQ(info->texts[i].text, texts[i].text);
    }
    // libvips still decodes it: the chunks are well formed.
    vips::VImage image = vips::VImage::new_from_buffer(written->data(), written->size(), "");
    EXPECT_EQ(image.width(), 3);
    // Opening may read just the header; averaging forces the pixels to be decoded.
    EXPECT_NO_THROW(image.avg());

    // Writing refuses what could not be read back: PNG keywords have 1 to 79 bytes, so 0 and 80
    // fall just outside, a NUL cannot occur within a text, and a text over the limit would be
    // skipped by the reader.
    for (const PngTextEntry& bad : {PngTextEntry{"", "x"}, PngTextEntry{std::string(80, 'k'), "x"},
                                    PngTextEntry{"Key", std::string("a\0b", 3)},
                                    PngTextEntry{"Key", std::string(kMaxPngTextBytes + 1, 'x')}})
        EXPECT_FALSE(withPngTexts(png.with(""), {bad}).ok()) << bad.keyword.size();
    // Good texts do not help when the bytes to insert them into are no PNG.
    EXPECT_FALSE(withPngTexts(Bytes{1, 2, 3}, texts).ok());
}

}  // namespace
}  // namespace bv::thumbs
