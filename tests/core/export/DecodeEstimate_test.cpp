// Decompression bombs: small files whose headers ask a decoder for gigabytes
// or minutes are refused from the header, with the reason, before a pixel is
// decoded; photographs of every real size still open. The files are made
// here, a few hundred bytes each: a header that claims the size and little
// else, as nothing past the header is read.
#include "core/export/DecodeEstimate.h"

#include <gtest/gtest.h>

#include "core/export/ImageSource.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

std::string be(std::uint64_t v, int size) {
    std::string out;
    for (int i = size - 1; i >= 0; --i) out.push_back(char(v >> (8 * i)));
    return out;
}
std::string le(std::uint64_t v, int size) {
    std::string out;
    for (int i = 0; i < size; ++i) out.push_back(char(v >> (8 * i)));
    return out;
}

// colour: 2 RGB, 6 RGBA; interlace: 1 Adam7.
std::string png(std::uint32_t w, std::uint32_t h, int depth, int colour, int interlace) {
    std::string ihdr = be(w, 4) + be(h, 4) + char(depth) + char(colour) + '\0' + '\0' + char(interlace);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", "");
}

// A JPEG made by libvips at 64 x 48, its frame header then made to claim w x h.
std::string jpeg(const fs::path& dir, std::uint16_t w, std::uint16_t h, bool progressive,
                 int orientation = 1) {
    vips::VImage small = solid(64, 48, {90, 120, 150});
    if (orientation != 1) {
        small = small.copy();
        small.set(VIPS_META_ORIENTATION, orientation);
    }
    const fs::path file = dir / "small.jpg";
    save(small, file, vips::VImage::option()->set("interlace", progressive));
    plist::Data d = test::readAll(file);
    std::string bytes(d.begin(), d.end());
    for (std::size_t i = 2; i + 9 < bytes.size();) {
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        const std::size_t length = (std::size_t(static_cast<unsigned char>(bytes[i + 2])) << 8) |
                                   static_cast<unsigned char>(bytes[i + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            bytes.replace(i + 5, 2, be(h, 2));
            bytes.replace(i + 7, 2, be(w, 2));
            return bytes;
        }
        i += 2 + length;
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

// A GIF of one frame as large as its screen, whose image data is one pixel.
std::string gif(std::uint16_t w, std::uint16_t h) {
    return "GIF89a" + le(w, 2) + le(h, 2) + std::string("\x80\x00\x00", 3) +
           std::string("\0\0\0\xff\xff\xff", 6) + "\x2c" + le(0, 4) + le(w, 2) + le(h, 2) +
           std::string("\0\x02\x02\x44\x01\0\x3b", 7);
}

// A WebP made by libvips at 64 x 48 (lossless, so with its canvas and
// bitstream headers), made to claim w x h.
std::string webp(const fs::path& dir, std::uint32_t w, std::uint32_t h) {
    const fs::path file = dir / "small.webp";
    save(solid(64, 48, {90, 120, 150}), file, vips::VImage::option()->set("lossless", true));
    plist::Data d = test::readAll(file);
    std::string bytes(d.begin(), d.end());
    if (bytes.compare(12, 4, "VP8X") == 0) {
        bytes.replace(24, 3, le(w - 1, 3));
        bytes.replace(27, 3, le(h - 1, 3));
    }
    const auto at = bytes.find("VP8L");
    if (at == std::string::npos || at + 13 > bytes.size()) {
        ADD_FAILURE() << "no lossless bitstream";
        return bytes;
    }
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= std::uint32_t(static_cast<unsigned char>(bytes[at + 9 + i])) << (8 * i);
    bits = (w - 1) | ((h - 1) << 14) | (bits & 0xF0000000u);
    bytes.replace(at + 9, 4, le(bits, 4));
    return bytes;
}

// An 8-bit RGB TIFF, uncompressed, in strips of `rows` or in tiles (tileW x
// tileH), with every strip or tile pointing at the same few bytes. Classic or
// BigTIFF, either byte order.
struct TiffLayout {
    std::uint32_t width, height;
    std::uint32_t rows = 0;  // strips; 0: no RowsPerStrip field
    std::uint32_t tileW = 0, tileH = 0;
    bool bigEndian = false;
    bool bigTiff = false;
};

std::string tiff(const TiffLayout& t) {
    auto num = [&](std::uint64_t v, int size) { return t.bigEndian ? be(v, size) : le(v, size); };
    const int offSize = t.bigTiff ? 8 : 4;
    const bool tiled = t.tileW > 0;
    const std::uint64_t chunks =
        tiled ? std::uint64_t((t.width + t.tileW - 1) / t.tileW) * ((t.height + t.tileH - 1) / t.tileH)
              : (t.rows ? (t.height + t.rows - 1) / t.rows : 1);
    struct Entry {
        int tag, type;
        std::uint64_t count;
        std::string value;  // inline or, when longer, out of line
    };
    const std::uint64_t chunkBytes =
        std::uint64_t(tiled ? t.tileW : t.width) * (tiled ? t.tileH : (t.rows ? t.rows : t.height)) * 3;
    std::string offsets, counts;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        offsets += num(16, offSize);
        counts += num(chunkBytes, offSize);
    }
    const int offType = t.bigTiff ? 16 : 4;
    std::vector<Entry> entries{{256, 4, 1, num(t.width, 4)},
                               {257, 4, 1, num(t.height, 4)},
                               {258, 3, 3, num(8, 2) + num(8, 2) + num(8, 2)},
                               {259, 3, 1, num(1, 2)},
                               {262, 3, 1, num(2, 2)},
                               {277, 3, 1, num(3, 2)},
                               {284, 3, 1, num(1, 2)}};
    if (tiled) {
        entries.push_back({322, 4, 1, num(t.tileW, 4)});
        entries.push_back({323, 4, 1, num(t.tileH, 4)});
        entries.push_back({324, offType, chunks, offsets});
        entries.push_back({325, offType, chunks, counts});
    } else {
        entries.push_back({273, offType, chunks, offsets});
        if (t.rows) entries.push_back({278, 4, 1, num(t.rows, 4)});
        entries.push_back({279, offType, chunks, counts});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::string head = t.bigEndian ? "MM" : "II";
    head += t.bigTiff ? num(43, 2) + num(8, 2) + num(0, 2) : num(42, 2);
    const std::uint64_t ifd = t.bigTiff ? 32 : 16;
    head += num(ifd, offSize);
    std::string file = head;
    file.resize(16, '\0');  // the pixel data everything points at
    file.resize(ifd, '\0');
    const int entrySize = t.bigTiff ? 20 : 12;
    std::uint64_t outside = ifd + (t.bigTiff ? 8 : 2) + entries.size() * entrySize + offSize;
    std::string directory = num(entries.size(), t.bigTiff ? 8 : 2), tail;
    for (const auto& e : entries) {
        directory += num(e.tag, 2) + num(e.type, 2) + num(e.count, offSize);
        if (e.value.size() <= std::size_t(offSize)) {
            std::string v = e.value;
            v.resize(offSize, '\0');
            directory += v;
        } else {
            directory += num(outside + tail.size(), offSize);
            tail += e.value;
        }
    }
    directory += num(0, offSize);  // no next directory
    return file + directory + tail;
}

TEST(DecodeEstimate, BombsAreRefusedFromTheHeaderWithTheReasonAndPhotographsOpen) {
    startVips();
    const fs::path dir = test::tempDir("bombs");
    struct Case {
        const char* file;
        std::string bytes;
        const char* refusal;  // nothing: the image opens
    };
    const Case cases[] = {
        {"adam7.png", png(30000, 30000, 8, 2, 1), "an interlaced PNG is decoded whole"},
        {"deep.png", png(32768, 32768, 16, 6, 0), "would decode 8.0 GB of pixel data"},
        {"progressive.jpg", jpeg(dir, 30000, 30000, true), "a JPEG of several scans"},
        {"screen.gif", gif(30000, 30000), "a GIF is drawn into a bitmap"},
        {"tiles.tif", tiff({30000, 30000, 0, 4096, 4096}), "rows of tiles"},
        {"large.webp", webp(dir, 16000, 16000), "a WebP image is decoded whole"},

        {"panorama.jpg", jpeg(dir, 30000, 20000, false), nullptr},
        {"turned-panorama.jpg", jpeg(dir, 30000, 20000, false, 6), nullptr},
        {"camera-progressive.jpg", jpeg(dir, 11648, 8736, true), nullptr},
        {"panorama.png", png(30000, 20000, 8, 2, 0), nullptr},
        {"adam7-100mp.png", png(11648, 8736, 8, 2, 1), nullptr},
        {"deep-panorama.png", png(30000, 20000, 16, 2, 0), nullptr},
        {"one-strip.tif", tiff({30000, 30000, 30000}), nullptr},
        {"small-tiles.tif", tiff({30000, 30000, 0, 256, 256}), nullptr},
        {"camera.webp", webp(dir, 11648, 8736), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = dir / c.file;
        test::writeAll(file, c.bytes);
        auto source = loadSource(file.string());
        if (c.refusal) {
            ASSERT_LT(fs::file_size(file), 20000u);
            ASSERT_FALSE(source) << "opened " << source->width << " x " << source->height;
            EXPECT_NE(source.error().find(file.string()), std::string::npos) << source.error();
            EXPECT_NE(source.error().find(c.refusal), std::string::npos) << source.error();
        } else {
            ASSERT_TRUE(source) << source.error();
            EXPECT_GE(std::max(source->width, source->height), 8736);
        }
    }
}

TEST(DecodeEstimate, TheLargestNeedOfEachDecoderIsCounted) {
    struct Case {
        const char* name;
        DecodeHeader header;
        std::uint64_t atLeast, atMost;
    };
    auto jpegHeader = [](double samplesPerPixel) {
        DecodeHeader h{"jpegload", 10000, 10000, 3};
        h.multiscan = true;
        h.jpegSamplesPerPixel = samplesPerPixel;
        return h;
    };
    DecodeHeader turned{"jpegload", 30000, 20000, 3};
    turned.turned = true;
    DecodeHeader animated{"gifload", 10000, 10000, 4};
    animated.pages = 12;
    const std::uint64_t rows = 10000 * 3 * kStreamingRows;
    const Case cases[] = {
        // 16-bit coefficients of each component at its own resolution.
        {"progressive 4:2:0", jpegHeader(1.5), 300'000'000, 310'000'000 + rows},
        {"progressive 4:4:4", jpegHeader(3.0), 600'000'000, 610'000'000 + rows},
        {"baseline", DecodeHeader{"jpegload_source", 10000, 10000, 3}, rows, rows},
        // libvips decodes a turned source before turning it, into a file past 100 MB.
        {"turned", turned, kRandomAccessInMemory, kRandomAccessInMemory + 30000 * 3 * kStreamingRows},
        {"gif of several frames", animated, 800'000'000, 800'000'000 + 10000 * 4 * kStreamingRows},
        {"16-bit interlaced PNG",
         [] {
             DecodeHeader h{"pngload", 10000, 10000, 4, 2};
             h.interlaced = true;
             return h;
         }(),
         800'000'000, 800'000'000 + 10000 * 8 * kStreamingRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeEstimate e = estimateDecode(c.header);
        EXPECT_GE(e.bytes, c.atLeast);
        EXPECT_LE(e.bytes, c.atMost);
        EXPECT_EQ(e.samples, c.header.width * c.header.height * c.header.bands * c.header.sampleBytes);
    }
}

TEST(DecodeEstimate, TheTiffLayoutIsReadFromTheFirstDirectory) {
    const fs::path dir = test::tempDir("tiffchunk");
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<TiffChunk> chunk;
    };
    const Case cases[] = {
        {"strips", tiff({6000, 4000, 16}), TiffChunk{6000, 16}},
        {"no RowsPerStrip: one strip", tiff({6000, 4000}), TiffChunk{6000, 4000}},
        {"strips taller than the image", tiff({6000, 4000, 100000}), TiffChunk{6000, 4000}},
        {"tiles, big-endian", tiff({6000, 4000, 0, 512, 256, true}), TiffChunk{512, 256}},
        {"BigTIFF tiles", tiff({6000, 4000, 0, 1024, 1024, false, true}), TiffChunk{1024, 1024}},
        {"BigTIFF strips, big-endian", tiff({6000, 4000, 64, 0, 0, true, true}), TiffChunk{6000, 64}},
        {"not a TIFF", png(10, 10, 8, 2, 0), std::nullopt},
        {"cut inside the directory", tiff({6000, 4000, 16}).substr(0, 40), std::nullopt},
        {"directory past the end", std::string("II\x2a\0\xff\xff\xff\x0f", 8), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "t.tif";
        test::writeAll(file, c.bytes);
        auto chunk = readTiffChunk(file.string());
        ASSERT_EQ(chunk.has_value(), c.chunk.has_value());
        if (chunk) {
            EXPECT_EQ(chunk->width, c.chunk->width);
            EXPECT_EQ(chunk->height, c.chunk->height);
        }
    }
}

// The bomb is skipped with its reason; the images around it are written.
TEST(DecodeEstimate, ABombInABatchIsSkippedAndTheOthersAreWritten) {
    Rig rig;
    const fs::path before = save(solid(80, 60, kRed), rig.dir / "before.png");
    const fs::path bomb = rig.dir / "bomb.png";
    test::writeAll(bomb, png(30000, 30000, 8, 2, 1));
    const fs::path after = save(solid(80, 60, kBlue), rig.dir / "after.jpg");
    auto pipeline = rig.pipeline(0);
    std::vector<ImageData> results;
    for (const auto& source : {before, bomb, after})
        results.push_back(pipeline->exportBVImage(Rig::image(source), (rig.dir / "out").string(),
                                                  static_cast<std::int32_t>(results.size())));
    EXPECT_EQ(results[0].outcome, ExportOutcome::Written);
    EXPECT_EQ(results[1].outcome, ExportOutcome::Skipped);
    EXPECT_NE(results[1].message.find(bomb.string()), std::string::npos) << results[1].message;
    EXPECT_NE(results[1].message.find("interlaced PNG"), std::string::npos) << results[1].message;
    EXPECT_EQ(results[2].outcome, ExportOutcome::Written);
    EXPECT_EQ(rig.outputs().size(), 2u);
}

}  // namespace
}  // namespace bv
