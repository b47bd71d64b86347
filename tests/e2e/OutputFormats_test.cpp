// The newer output types and the size limit end to end: brevato-cli's
// --format and --max-file-size, their JSON lines, a settings file of a
// later build, and a droplet that writes one of the newer types.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "core/droplet/DropletBundle.h"
#include "tests/e2e/E2eSupport.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Each line is parsed on its own, and parse throws on anything that is not JSON, an empty line
// included. A call therefore also checks that stdout holds JSON lines and nothing else. The
// newline at the very end adds no entry, because getline stops there.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Through a source, the one way the program lets JPEG XL be read.
vips::VImage readBack(const fs::path& path) {
    startVips();
    // copy_memory decodes all the pixels now, so a damaged file throws here and the getpoint calls
    // of the tests read from memory.
    return vips::VImage::new_from_source(vips::VSource::new_from_file(path.c_str()), "").copy_memory();
}

// A camera's file: stored lying on its side (400 x 300, orientation 6), so
// upright it is 300 x 400, its top row red.
void writeTurnedPhoto(const fs::path& path) {
    startVips();
    fs::create_directories(path.parent_path());
    // The sum gives the base colour, which is blue (40, 40, 200) whatever the variable is called;
    // only the 40-pixel strip inserted next is red.
    vips::VImage red = vips::VImage::black(400, 300, vips::VImage::option()->set("bands", 3)) +
                       std::vector<double>{40, 40, 200};
    // Stored turned a quarter: the upright top is the stored left column.
    vips::VImage marked = red.insert(vips::VImage::black(40, 300, vips::VImage::option()->set("bands", 3)) +
                                         std::vector<double>{220, 20, 20},
                                     0, 0);
    // Adding the constants turned the pixels to float. They go back to 8 bits and are tagged sRGB
    // before being saved as a photo.
    marked = marked.cast(VIPS_FORMAT_UCHAR)
                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Orientation 6 asks a viewer for a quarter turn clockwise, which moves stored (x, y) to (299
    // - y, x). The strip at x 0 to 39 thus becomes the upright rows 0 to 39.
    marked.set("orientation", 6);
    // Without stripping, the metadata is kept, and the orientation set above reaches the file.
    marked.jpegsave(path.c_str(), vips::VImage::option()->set("strip", false));
}

// 200 x 100, the left half fully transparent.
void writeHalfTransparent(const fs::path& path) {
    startVips();
    fs::create_directories(path.parent_path());
    vips::VImage colour = vips::VImage::black(200, 100, vips::VImage::option()->set("bands", 3)) +
                          std::vector<double>{30, 160, 90};
    // xyz's first band is the x coordinate, so alpha is 0 for x 0 to 99 and 255 for 100 to 199.
    vips::VImage alpha = (vips::VImage::xyz(200, 100)[0] >= 100).ifthenelse(255, 0);
    colour.bandjoin(alpha)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(path.c_str());
}

// Noise, so that quality shows in the file size.
void writeNoisyPhoto(const fs::path& path) {
    startVips();
    fs::create_directories(path.parent_path());
    std::vector<vips::VImage> planes;
    // The planes are separate noise images, shifted by 0, 30 and 60; the cast below clips what
    // leaves 0 to 255.
    for (int i = 0; i < 3; ++i) planes.push_back(vips::VImage::gaussnoise(640, 480) + 30 * i);
    vips::VImage::bandjoin(planes)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(path.c_str(), vips::VImage::option()->set("Q", 95));
}

// Both sources go through every type in one export each: the photo shows what becomes of
// orientation and EXIF, the logo what becomes of transparency.
TEST(OutputFormats, EachNewerTypeKeepsSizeAlphaAndOrientation) {
    const fs::path root = test::tempDir("formats");
    writeTurnedPhoto(root / "src" / "camera.jpg");
    writeHalfTransparent(root / "src" / "logo.png");
    const struct {
        const char* format;
        const char* loader;
        bool carriesExif;
    } cases[] = {{"webp", "webpload", true},
                 {"avif", "heifload", true},
                 {"HEIC", "heifload", true},
                 {"jxl", "jxlload", false}};  // libvips 8.14 writes no EXIF into JPEG XL
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::string ext = c.format;
        // The option gets the name as listed, "HEIC" in capitals, while the files are expected
        // with the lower-case ending. The cast is needed because tolower is undefined for negative
        // char values.
        for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const fs::path out = root / ("out-" + ext);
        auto r = test::cli({"export", "--format", c.format, "--set", "pref.exportEXIF=yes", "--output",
                            out.string(), "--progress", "none", (root / "src").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // filesBelow sorts, so the order is fixed. A failed ASSERT leaves the whole test, the
        // remaining types too, as the reads below need both files.
        ASSERT_EQ(test::filesBelow(out), (V{"camera." + ext, "logo." + ext}));

        vips::VImage camera = readBack(out / ("camera." + ext));
        // Only the start of the name is compared, since readBack loads through a source and the
        // loader's name then has a suffix, as in webpload_source.
        EXPECT_EQ(std::string(camera.get_string("vips-loader")).rfind(c.loader, 0), 0u);
        // Upright in its pixels, and nothing says to turn it again.
        EXPECT_EQ(camera.width(), 300);
        EXPECT_EQ(camera.height(), 400);
        // A type of 0 means the field is absent, which is as good as 1: both leave the picture as
        // stored.
        if (camera.get_typeof(VIPS_META_ORIENTATION) != 0)
            EXPECT_EQ(camera.get_int(VIPS_META_ORIENTATION), 1);
        // An orientation of 6 left behind would make autorot swap the sides and give 400.
        EXPECT_EQ(camera.autorot().width(), 300);
        // Row 10 lies inside the 40-row strip, where red was 220; row 390 below lies in the base,
        // where it was 40. The bounds of 150 and 100 leave room for two lossy encodes.
        EXPECT_GT(camera.getpoint(150, 10)[0], 150.0) << "the red edge is at the top";
        EXPECT_LT(camera.getpoint(150, 390)[0], 100.0);
        EXPECT_EQ(camera.get_typeof(VIPS_META_EXIF_NAME) != 0, c.carriesExif);

        vips::VImage logo = readBack(out / ("logo." + ext));
        EXPECT_EQ(logo.width(), 200);
        EXPECT_EQ(logo.height(), 100);
        // The checks below index the fourth band, so a file without alpha must stop the test here.
        ASSERT_EQ(logo.bands(), 4);
        // x 20 and 180 are far from the edge at 100, so blur there does not count. Colour is
        // compared only in the opaque half, where it can be seen.
        EXPECT_LE(logo.getpoint(20, 50)[3], 4.0);
        EXPECT_GE(logo.getpoint(180, 50)[3], 250.0);
        EXPECT_NEAR(logo.getpoint(180, 50)[1], 160.0, 10.0);
    }
}

TEST(OutputFormats, SizeLimitFitsOrSaysTheFileIsOver) {
    const fs::path root = test::tempDir("limit");
    const fs::path photo = root / "src" / "noise.jpg";
    writeNoisyPhoto(photo);

    // Fits: below the file at the asked quality, above the lowest.
    auto r = test::cli({"export", "--format", "webp", "--max-file-size", "60k", "--json", "--output",
                        (root / "fits").string(), "--progress", "none", photo.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = jsonLines(r.out);
    // One line for the file, then the summary.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const auto& fits = lines[0];
    EXPECT_EQ(fits["status"], "written");
    EXPECT_EQ(fits["overLimit"], false);
    // The suffix k counts 1024 bytes, so 60k is 61440.
    EXPECT_LE(fits["fileSize"].get<std::int64_t>(), 60 * 1024);
    EXPECT_EQ(fits["fileSize"].get<std::int64_t>(),
              std::int64_t(fs::file_size(root / "fits" / "noise.webp")));
    // More than one encode shows that the first try did not settle it; 14 bounds the search.
    EXPECT_GT(fits["encodes"].get<int>(), 1);
    EXPECT_LE(fits["encodes"].get<int>(), 14);
    EXPECT_GT(fits["quality"].get<int>(), 1);
    EXPECT_LT(fits["quality"].get<int>(), 75);
    EXPECT_EQ(lines[1]["summary"]["overLimit"], 0);

    // Cannot fit: written at the lowest quality, said on stderr, counted,
    // and the status is 1.
    r = test::cli({"export", "--format", "jpeg", "--max-file-size", "500", "--json", "--output",
                   (root / "over").string(), "--progress", "none", photo.string()});
    // A file over the limit gives status 1 although it was written, so the summary below counts it
    // under both "written" and "overLimit".
    EXPECT_EQ(r.status, 1) << r.err;
    lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["status"], "written");
    EXPECT_EQ(lines[0]["overLimit"], true);
    EXPECT_EQ(lines[0]["quality"], 1);
    EXPECT_GT(lines[0]["fileSize"].get<std::int64_t>(), 500);
    EXPECT_EQ(lines[1]["summary"]["overLimit"], 1);
    EXPECT_EQ(lines[1]["summary"]["written"], 1);
    EXPECT_NE(r.err.find("over the limit of 500"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(root / "over" / "noise.jpg"));

    // No limit: none of the limit's keys.
    r = test::cli({"export", "--format", "webp", "--json", "--output", (root / "free").string(), "--progress",
                   "none", photo.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    lines = jsonLines(r.out);
    EXPECT_FALSE(lines[0].contains("fileSize"));
    EXPECT_FALSE(lines[0].contains("overLimit"));
}

TEST(OutputFormats, BadOptionsAndALaterBuildsTypeExportNothing) {
    const fs::path root = test::tempDir("badformat");
    test::writeImage(root / "src" / "a.jpg", 64, 48);
    const fs::path out = root / "out";
    const struct {
        V args;
        const char* says;
    } cases[] = {
        {{"--format", "bmp"}, "unknown format \"bmp\""},
        {{"--max-file-size", "2Q"}, "\"2Q\" is not a size"},
        {{"--max-file-size", "-5"}, "\"-5\" is not a size"},
        {{"--max-file-size", "3G"}, "more than the largest limit"},
        {{"--set", "filetype.FileType=8"}, "filetype.FileType is 8; allowed: from 0 to 7"},
    };
    // All cases share one output folder, which must still be missing after each of them. Status 2
    // tells a refused option from the 1 of a file over its limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        V args{"export", "--output", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back((root / "src").string());
        auto r = test::cli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // A settings file that a later build wrote with a type this one lacks.
    const fs::path later =
        test::settingsFile([](SettingsGroups& g) { g.filetype->options()->setFileType(8); });
    // The same value 8 as in the last case, now from a file; the message must begin with that
    // file's path.
    auto r = test::cli(
        {"export", "--settings", later.string(), "--output", out.string(), (root / "src").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(later.string() + ": filetype.FileType is 8"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST(OutputFormats, ADropletWritesTheTypeItsSettingsAsk) {
    if (!DropletBundle::isBundle(test::dropletTemplate().string()))
        GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("webdroplet");
    // Location option 0 is what the folder check near the end relies on: a.avif is expected beside
    // a.jpg, with the source kept.
    const fs::path settings = test::settingsFile([](SettingsGroups& g) {
        g.filetype->options()->setConvertImage(true);
        g.filetype->options()->setFileType(kFileTypeAVIF);
        g.filetype->options()->setFileTypeAVIFOptions(0.6f);
        g.filetype->options()->setMaxFileSize(400);  // the ramp at 64 x 48 fits easily
        g.location->options()->setLocationOption(0);
    });
    const fs::path dest = root / "droplets";
    fs::create_directories(dest);
    auto made = test::cli(
        {"droplet", "create", "--settings", settings.string(), "--name", "To AVIF", "--dest", dest.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path program = dest / "To AVIF.app" / "Contents" / "MacOS" / DropletBundle::kProgramName;

    const fs::path photos = root / "Dropped";
    test::writeImage(photos / "a.jpg", 64, 48);
    const fs::path runtime = test::tempDir("runtime");
    ::chmod(runtime.c_str(), 0700);
    // The offscreen platform lets the program run without a display, and the variables set to
    // nullopt are removed so that it cannot reach the desktop session of whoever runs the tests.
    // The runtime folder is made private first, as XDG_RUNTIME_DIR has to belong to its user
    // alone.
    auto run =
        test::runProgram({program.string(), photos.string()}, {{"QT_QPA_PLATFORM", "offscreen"},
                                                               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                               {"XDG_RUNTIME_DIR", runtime.string()},
                                                               {"DISPLAY", std::nullopt},
                                                               {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(test::filesBelow(photos), (V{"a.avif", "a.jpg"}));
    vips::VImage back = readBack(photos / "a.avif");
    EXPECT_EQ(back.width(), 64);
    EXPECT_EQ(std::string(back.get_string("vips-loader")).rfind("heifload", 0), 0u);
    // The limit set in the settings file is in plain bytes and holds in the droplet as well.
    EXPECT_LE(fs::file_size(photos / "a.avif"), 400u);
}

}  // namespace
}  // namespace bv
