// Thumbnails as the export would show them (upright, sRGB, alpha whole, never
// enlarged), and the shared cache: keyed and stamped as file managers expect,
// private, written whole, and never trusted when stale or damaged.
#include "core/thumbnails/Thumbnails.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips8>

#include <filesystem>
#include <thread>

#include "core/render/VipsRuntime.h"
#include "core/thumbnails/PngText.h"
#include "core/thumbnails/ThumbnailFile.h"
#include "tests/support/TestEnv.h"

namespace bv::thumbs {
namespace {

namespace fs = std::filesystem;
using vips::VImage;

// Channels are widened from bytes to int so that comparisons, EXPECT_NEAR and failure messages
// work on numbers; a streamed uint8_t would print as a character.
struct Rgba {
    int r, g, b, a;
};

// The number of colour entries sets the number of bands: three give an opaque image, four add
// alpha. Adding the colour to black yields floating-point pixels, so the cast brings them back to
// 8 bits, and the copy tags the bands as sRGB.
VImage solid(int w, int h, std::vector<double> colour) {
    return (VImage::black(w, h, VImage::option()->set("bands", int(colour.size()))) + colour)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The path's extension picks the encoder, so a test chooses PNG or JPEG by the name alone. The
// path is returned so that a call can be nested in makeThumbnail or readAll.
fs::path save(const VImage& image, const fs::path& path, vips::VOption* options = nullptr) {
    image.write_to_file(path.c_str(), options);
    return path;
}

// Rows are packed with no padding, four bytes to a pixel: in a thumbnail 50 wide, pixel (2, 25)
// starts at byte (25 * 50 + 2) * 4 = 5008. Nothing checks the bounds, so x and y must lie inside
// the thumbnail.
Rgba at(const Thumbnail& t, int x, int y) {
    const std::uint8_t* p = &t.rgba[(std::size_t(y) * t.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The wide margins let colours that have been through lossy JPEG still count as red or blue.
bool isRed(Rgba c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool isBlue(Rgba c) { return c.b > 200 && c.r < 60 && c.g < 60; }

std::vector<std::uint8_t> bytesOf(const fs::path& path) {
    const auto data = test::readAll(path);
    return {data.begin(), data.end()};
}

// Sets the access and modification times to a whole second. A failed ASSERT here leaves only this
// helper; it marks the test as failed but the caller carries on.
void setMTime(const fs::path& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Masks off the file type and keeps the permission bits with setuid, setgid and sticky, so a
// comparison with 0600 also proves those unset. A failed stat gives -1, which equals no mode.
int modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST(MakeThumbnail, FitsTheLongestSideAndNeverEnlarges) {
    startVips();
    const fs::path dir = test::tempDir("sizes");
    // The longest side becomes the wanted one and the other is rounded: 600x400 at 256 gives 400 *
    // 256 / 600 = 170.7, so 171. For 1x900 the width works out at 0.28 and is held at 1, as an
    // image cannot be 0 wide. 100x50 is already smaller than 256 and keeps its size.
    struct Case {
        int w, h, side, wantW, wantH;
        const char* ext;
    } cases[] =
        {
            {600, 400, 256, 256, 171, "png"},   {400, 600, 128, 85, 128, "png"},
            {100, 50, 256, 100, 50, "png"},     {1, 900, 256, 1, 256, "png"},
            {3001, 2000, 256, 256, 171, "jpg"},  // the decoder shrinks by 4, then the rest
            {256, 256, 256, 256, 256, "jpg"},
        };
    for (const auto& c : cases) {
        const fs::path file = save(solid(c.w, c.h, {10, 200, 30}),
                                   dir / (std::to_string(c.w) + "x" + std::to_string(c.h) + "." + c.ext));
        auto t = makeThumbnail(file.string(), c.side);
        ASSERT_TRUE(t.ok()) << t.error();
        EXPECT_EQ(t->width, c.wantW) << file;
        EXPECT_EQ(t->height, c.wantH) << file;
        // The source size is that of the file itself, even when the decoder has already shrunk the
        // picture while loading.
        EXPECT_EQ(t->sourceWidth, c.w);
        EXPECT_EQ(t->sourceHeight, c.h);
        ASSERT_EQ(t->rgba.size(), std::size_t(t->width) * t->height * 4);
        const Rgba mid = at(*t, t->width / 2, t->height / 2);
        EXPECT_NEAR(mid.g, 200, 8) << file;
        EXPECT_EQ(mid.a, 255) << file;
    }
}

// The stored image is red on its left and blue on its right, large enough
// for the JPEG decoder to shrink it before it is turned.
TEST(MakeThumbnail, ShowsTheImageUprightAsTheExifSays) {
    startVips();
    const fs::path dir = test::tempDir("orientation");
    // The joined image is 800x200, so at a side of 100 it becomes 100x25, or 25x100 once turned.
    // Orientation 6 turns it clockwise, which brings the red left edge to the top; 8 turns it the
    // other way and brings blue there; 3 turns it half round and keeps the shape.
    const VImage stored =
        solid(400, 200, {255, 0, 0}).join(solid(400, 200, {0, 0, 255}), VIPS_DIRECTION_HORIZONTAL);
    struct Case {
        int orientation, wantW, wantH;
        bool topLeftRed;
    } cases[] = {{1, 100, 25, true}, {3, 100, 25, false}, {6, 25, 100, true}, {8, 25, 100, false}};
    for (const auto& c : cases) {
        VImage image = stored.copy();
        image.set("orientation", c.orientation);
        const fs::path file = save(image, dir / ("o" + std::to_string(c.orientation) + ".jpg"),
                                   VImage::option()->set("strip", false));
        auto t = makeThumbnail(file.string(), 100);
        ASSERT_TRUE(t.ok()) << t.error();
        EXPECT_EQ(t->width, c.wantW) << c.orientation;
        EXPECT_EQ(t->height, c.wantH) << c.orientation;
        // The samples sit two pixels in from opposite corners, far from the red and blue seam and
        // clear of the outermost pixels.
        const Rgba first = at(*t, 2, 2), last = at(*t, t->width - 3, t->height - 3);
        EXPECT_TRUE(c.topLeftRed ? isRed(first) && isBlue(last) : isBlue(first) && isRed(last))
            << "orientation " << c.orientation;
    }
}

// Transparent pixels stored black: averaged without their coverage, they
// would darken the opaque white they border.
TEST(MakeThumbnail, KeepsAlphaWithoutDarkeningTheEdges) {
    startVips();
    const fs::path dir = test::tempDir("alpha");
    // The seam is at column 101 of 200 on purpose. Shrunk by 4 it falls at 25.25, inside a
    // thumbnail pixel, so some pixel has to mix opaque white with transparent black; a seam at 100
    // would fall exactly between two pixels.
    const VImage image =
        solid(101, 200, {255, 255, 255, 255}).join(solid(99, 200, {0, 0, 0, 0}), VIPS_DIRECTION_HORIZONTAL);
    auto t = makeThumbnail(save(image, dir / "half.png").string(), 50);
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_EQ(t->width, 50);
    EXPECT_EQ(at(*t, 2, 25).a, 255);
    EXPECT_EQ(at(*t, 47, 25).a, 0);
    int partial = 0;
    for (int x = 0; x < t->width; ++x) {
        const Rgba c = at(*t, x, 25);
        if (c.a > 0 && c.a < 255) ++partial;
        // Nearly transparent pixels are left out, because at very low alpha rounding to 8 bits
        // distorts the recovered colour too much to judge it.
        if (c.a > 16) {
            EXPECT_GT(std::min({c.r, c.g, c.b}), 235) << "x " << x << " alpha " << c.a;
        }
    }
    // Without a partly covered pixel the colour check above would have met no blended edge and
    // proved nothing.
    EXPECT_GE(partial, 1);
}

TEST(MakeThumbnail, UnreadableFilesGiveAnErrorNamingTheFile) {
    startVips();
    const fs::path dir = test::tempDir("unreadable");
    test::writeAll(dir / "notes.jpg", "only some text, no picture\n");
    const auto jpeg = test::readAll(save(solid(300, 300, {1, 2, 3}), dir / "whole.jpg"));
    // Forty bytes keep the JPEG signature but not the picture, so this file fails later than the
    // plain text does, which has only the extension of a JPEG.
    test::writeAll(dir / "cut.jpg", std::string(jpeg.begin(), jpeg.begin() + 40));
    for (const char* name : {"notes.jpg", "cut.jpg", "missing.png"}) {
        auto t = makeThumbnail((dir / name).string(), 128);
        ASSERT_FALSE(t.ok()) << name;
        EXPECT_NE(t.error().find((dir / name).string()), std::string::npos) << t.error();
    }
    // The file is a good one, so the side of 0 is the only possible cause of the error.
    auto zero = makeThumbnail((dir / "whole.jpg").string(), 0);
    EXPECT_FALSE(zero.ok());
}

TEST(ThumbnailCache, KeysFilesByTheMd5OfTheirEscapedUri) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
        {"/tmp/two words.jpg", "file:///tmp/two%20words.jpg"},
        {"/tmp/Ünïcode/é.jpg", "file:///tmp/%C3%9Cn%C3%AFcode/%C3%A9.jpg"},
        {"/tmp/100%#?.jpg", "file:///tmp/100%25%23%3F.jpg"},
        {"/tmp/a/../b/./c.jpg", "file:///tmp/b/c.jpg"},
    };
    // Escaping works on UTF-8 bytes, so é becomes the two escapes %C3%A9, while slashes stay as
    // they are. A literal percent sign is escaped too, otherwise it would read as the start of an
    // escape. Dot segments are resolved first, so that two spellings of one path share a key.
    for (const auto& c : cases) EXPECT_EQ(ThumbnailCache::uriOf(c.path), c.uri);
    // The standard's own example.
    ThumbnailCache cache("/cache");
    EXPECT_EQ(cache.pathFor("file:///home/jens/photos/me.png", CacheSize::Normal),
              "/cache/normal/c6ee772d9e49320e97ec29a7eb5b1697.png");
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // without fixing the hash.
    EXPECT_EQ(cache.pathFor("x", CacheSize::XXLarge).rfind("/cache/xx-large/", 0), 0u);
}

// A side goes to the smallest folder that holds it: 128 still fits Normal, 129 needs Large, and
// 513 is past XLarge. Sides beyond every folder, such as 4000, stay in the largest.
TEST(ThumbnailCache, SizesAndTheDefaultRoot) {
    struct Case {
        int side;
        CacheSize size;
    } cases[] = {{1, CacheSize::Normal},    {128, CacheSize::Normal}, {129, CacheSize::Large},
                 {256, CacheSize::Large},   {512, CacheSize::XLarge}, {513, CacheSize::XXLarge},
                 {4000, CacheSize::XXLarge}};
    for (const auto& c : cases) EXPECT_EQ(cacheSizeFor(c.side), c.size) << c.side;
    EXPECT_STREQ(folderName(CacheSize::XLarge), "x-large");

    // Copied into a string because the setenv calls below may change or free what getenv points
    // to; the last line puts the value back for later tests.
    const std::string saved = std::getenv("XDG_CACHE_HOME");
    setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
    EXPECT_EQ(ThumbnailCache().root(), "/somewhere/cache/thumbnails");
    setenv("XDG_CACHE_HOME", "relative/cache", 1);  // invalid by XDG: the home's
    EXPECT_EQ(ThumbnailCache::defaultRoot(), std::string(std::getenv("HOME")) + "/.cache/thumbnails");
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
}

// Gives each test its own folder, with an empty cache and one photo outside that cache. The order
// of the members matters: cache and photo are built from dir, so dir must be declared first. The
// space in the photo's name makes every lookup go through URI escaping.
struct CacheFixture : ::testing::Test {
    fs::path dir = test::tempDir("cache");
    ThumbnailCache cache{(dir / "thumbnails").string()};
    fs::path photo = dir / "photos" / "sea side.jpg";

    void SetUp() override {
        startVips();
        fs::create_directories(photo.parent_path());
        save(solid(600, 400, {0, 90, 200}), photo);
        // Has to follow save, since writing the file sets its time to now. The fixed second is
        // what the tests expect in the stamp.
        setMTime(photo, 1700000000);
    }
    // Large is the default because the sides of 200 and 256 used by most tests here belong to that
    // folder.
    fs::path cacheFile(CacheSize size = CacheSize::Large) const {
        return cache.pathFor(ThumbnailCache::uriOf(photo.string()), size);
    }
};

TEST_F(CacheFixture, StoresAPrivatePngThatLooksUpAgain) {
    auto made = makeThumbnail(photo.string(), 256);
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(cache.store(photo.string(), CacheSize::Large, *made));

    const fs::path file = cacheFile();
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(file.parent_path()), 0700);
    EXPECT_EQ(modeOf(file.parent_path().parent_path()), 0700);
    // The folder should hold the finished thumbnail and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "a temporary file was left";

    auto info = readPngText(bytesOf(file));
    ASSERT_TRUE(info.ok()) << info.error();
    // A missing key turns into visible text, so the comparison fails with a readable message
    // instead of dereferencing null.
    const auto text = [&](const char* key) {
        const std::string* t = findPngText(*info, key);
        return t ? *t : std::string("(none)");
    };
    EXPECT_EQ(text("Thumb::URI"), ThumbnailCache::uriOf(photo.string()));
    EXPECT_EQ(text("Thumb::MTime"), "1700000000");
    EXPECT_EQ(text("Thumb::Size"), std::to_string(fs::file_size(photo)));
    // These are the photo's dimensions, not those of the 256x171 thumbnail.
    EXPECT_EQ(text("Thumb::Image::Width"), "600");
    EXPECT_EQ(text("Thumb::Image::Height"), "400");

    auto again = cache.lookup(photo.string(), CacheSize::Large);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->width, made->width);
    EXPECT_EQ(again->height, made->height);
    EXPECT_EQ(again->rgba, made->rgba);  // PNG is lossless
    EXPECT_EQ(again->sourceWidth, 600);
    // Each size is looked up in its own folder; a larger thumbnail on disc does not answer for a
    // smaller one.
    EXPECT_FALSE(cache.lookup(photo.string(), CacheSize::Normal).has_value());
}

// Opaque thumbnails are stored without alpha; the rest keep theirs exactly.
TEST(ThumbnailFile, PixelsComeBackExactlyWithOrWithoutAlpha) {
    startVips();
    // With 255 every pixel is opaque; with 0 and 77 every second pixel is not. The 0 case also
    // demands that the colour under fully transparent pixels survives.
    for (int alpha : {255, 0, 77}) {
        Thumbnail t;
        t.width = 7;
        t.height = 3;
        for (int i = 0; i < t.width * t.height; ++i)
            t.rgba.insert(t.rgba.end(), {std::uint8_t(i * 11), std::uint8_t(255 - i), 40,
                                         std::uint8_t(i % 2 ? alpha : 255)});
        auto png = encodeThumbnailFile(t, {"file:///x.png", 5, 10});
        ASSERT_TRUE(png.ok()) << png.error();
        auto back = decodeThumbnailFile(*png, "file:///x.png", 5, 128);
        ASSERT_TRUE(back.has_value()) << alpha;
        EXPECT_EQ(back->rgba, t.rgba) << alpha;
        // The pixels are intact in both calls: a different time or a different URI is each enough
        // to refuse the file.
        EXPECT_FALSE(decodeThumbnailFile(*png, "file:///x.png", 6, 128).has_value());
        EXPECT_FALSE(decodeThumbnailFile(*png, "file:///y.png", 5, 128).has_value());
    }
}

TEST_F(CacheFixture, AThumbnailOfAnOlderFileIsStale) {
    // Run for its side effect: a miss makes the thumbnail and stores it. The side of 200 maps to
    // the Large folder, which is where the lookups below search.
    ASSERT_TRUE(thumbnailFor(cache, photo.string(), 200).ok());
    ASSERT_TRUE(cache.lookup(photo.string(), CacheSize::Large).has_value());
    // The same second, another fraction of it: still the file the thumbnail shows.
    const timespec later[2] = {{1700000000, 900000000}, {1700000000, 900000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), later, 0), 0);
    EXPECT_TRUE(cache.lookup(photo.string(), CacheSize::Large).has_value());

    save(solid(300, 300, {250, 250, 0}), photo);
    setMTime(photo, 1700000005);
    EXPECT_FALSE(cache.lookup(photo.string(), CacheSize::Large).has_value());
    auto fresh = thumbnailFor(cache, photo.string(), 200);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_FALSE(fresh->fromCache);
    // The request was for 200, but the thumbnail is made at the folder's full 256, so one cached
    // file serves every side from 129 to 256.
    EXPECT_EQ(fresh->thumbnail.width, 256);
    EXPECT_EQ(fresh->thumbnail.height, 256);
    EXPECT_GT(at(fresh->thumbnail, 10, 10).r, 200);
    EXPECT_TRUE(thumbnailFor(cache, photo.string(), 200)->fromCache);
}

TEST_F(CacheFixture, AThumbnailOfAnotherFileIsNotTaken) {
    const fs::path other = dir / "photos" / "other.jpg";
    save(solid(80, 80, {255, 0, 0}), other);
    // Giving both photos the same time leaves the URI as the only stamp that can tell them apart.
    setMTime(other, 1700000000);
    ASSERT_TRUE(thumbnailFor(cache, other.string(), 256).ok());
    // Another file's thumbnail under this file's name: its URI gives it away.
    fs::create_directories(cacheFile().parent_path());
    fs::copy_file(cache.pathFor(ThumbnailCache::uriOf(other.string()), CacheSize::Large), cacheFile());
    EXPECT_FALSE(cache.lookup(photo.string(), CacheSize::Large).has_value());
}

TEST_F(CacheFixture, DamagedCacheFilesAreIgnoredAndReplaced) {
    auto made = makeThumbnail(photo.string(), 256);
    ASSERT_TRUE(made.ok());
    const std::string uri = ThumbnailCache::uriOf(photo.string());
    // The stamp carries the photo's real URI and time, so the cases below are refused for their
    // damage and not for being stale.
    auto good = encodeThumbnailFile(*made, {uri, 1700000000, -1});
    ASSERT_TRUE(good.ok()) << good.error();
    const std::string whole(good->begin(), good->end());
    std::string flipped = whole;
    // XOR with a non-zero value is certain to change the byte, and the length stays the same, so
    // only the content can reveal the damage.
    flipped[flipped.size() / 2] ^= 0x55;
    // A valid PNG with the right stamp, but 300 wide where Large allows 256.
    Thumbnail huge;  // larger than the folder's size
    huge.width = 300;
    huge.height = 10;
    huge.rgba.assign(300 * 10 * 4, 128);
    auto tooLarge = encodeThumbnailFile(huge, {uri, 1700000000, -1});
    ASSERT_TRUE(tooLarge.ok());
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "not a png at all"},
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"a byte changed", flipped},
        {"larger than its folder", std::string(tooLarge->begin(), tooLarge->end())},
    };
    for (const auto& c : cases) {
        // The first case runs before anything was stored, so the folder may not exist yet. Later
        // rounds overwrite the good thumbnail that the round before put back.
        fs::create_directories(cacheFile().parent_path());
        test::writeAll(cacheFile(), c.bytes);
        EXPECT_FALSE(cache.lookup(photo.string(), CacheSize::Large).has_value()) << c.what;
        auto got = thumbnailFor(cache, photo.string(), 256);
        ASSERT_TRUE(got.ok()) << c.what;
        EXPECT_FALSE(got->fromCache) << c.what;
        EXPECT_TRUE(cache.lookup(photo.string(), CacheSize::Large).has_value()) << c.what << ": not replaced";
    }
}

TEST_F(CacheFixture, FilesInsideTheCacheGetNoThumbnails) {
    auto made = makeThumbnail(photo.string(), 128);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(cache.store(photo.string(), CacheSize::Normal, *made));
    const fs::path cached = cacheFile(CacheSize::Normal);
    // The cached PNG is now the source picture. A thumbnail is still returned, but the count below
    // stays at 1 because nothing is stored for it.
    auto ofThumbnail = thumbnailFor(cache, cached.string(), 128);
    ASSERT_TRUE(ofThumbnail.ok()) << ofThumbnail.error();
    EXPECT_EQ(std::distance(fs::directory_iterator(cached.parent_path()), fs::directory_iterator()), 1);
    // The cache itself refuses such a path, so callers that skip thumbnailFor are held to the same
    // rule.
    EXPECT_FALSE(cache.store(cached.string(), CacheSize::Normal, *made));
}

// Eight threads ask four times each for the same photo, so several may miss, make and store the
// same file at once. Readers must meet a whole thumbnail or none, and the racing writers must end
// with a single file.
TEST_F(CacheFixture, ManyThreadsAtOnceLeaveOneWholeThumbnail) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Declared before the loop so that it outlives all image work on this thread.
            VipsThreadScope scope;
            for (int round = 0; round < 4; ++round) {
                auto got = thumbnailFor(cache, photo.string(), 256);
                // Failures are only counted here, in an atomic shared by the threads, and checked
                // once after all of them have joined.
                if (!got.ok() || got->thumbnail.width != 256) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(cache.lookup(photo.string(), CacheSize::Large).has_value());
    EXPECT_EQ(std::distance(fs::directory_iterator(cacheFile().parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace bv::thumbs
