// The per-image pipeline's road: alerts with their exact texts, sources that
// are skipped, and what each method and back end writes (placing the file is
// OutputPlacement's).
#include "core/export/HKExportImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/render/PixelGrid.h"
#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKLocationOptions.h"
#include "core/settings/HKSizeOptions.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

constexpr int kEngines[] = {0, 1};

const char* kZeroSizeText =
    "Oops, it seems that a size will be equal to 0. Technical, it isn't possible to generate an image with a "
    "size of 0px. Please change the size-settings.";
const char* kConversionText =
    "I can't convert your images to this filetype. Please choose another filetype and send a feedback "
    "message with the imported filetype and the chosen export-filetype. Thanks.";

plist::Data bytes(const fs::path& p) { return test::readAll(p); }

// Calls the check directly, without an image. The limit of one pixel is inclusive: 0.99 fails and
// 1.0 passes, and one side below it is enough to fail. NaN is among the cases because it compares
// false with everything, so a test written as width < 1 would let it through.
TEST(HKExportImage, ValdiateSizeFailsBelowOnePixelAndCancelsBeforeItsAlert) {
    struct Case {
        NSSize size;
        bool ok;
    } cases[] = {{{0.99, 500}, false}, {{1.0, 1.0}, true}, {{500, 0.5}, false}, {{std::nan(""), 10}, false}};
    for (const auto& c : cases) {
        Rig rig;
        bool canceledWhenAsked = false;
        rig.owner.recorded().onAlert = [&](const Alert&) { canceledWhenAsked = rig.owner.canceled; };
        EXPECT_EQ(rig.pipeline(0)->valdiateSize(c.size), c.ok);
        auto& alerts = rig.owner.recorded().alerts;
        ASSERT_EQ(alerts.size(), c.ok ? 0u : 1u);
        if (c.ok) continue;
        EXPECT_EQ(alerts[0].messageText, "Error");
        EXPECT_EQ(alerts[0].informativeText, kZeroSizeText);
        EXPECT_EQ(alerts[0].defaultButton, "OK");
        EXPECT_EQ(alerts[0].alternateButton, "");
        EXPECT_FALSE(alerts[0].sheet);
        EXPECT_TRUE(canceledWhenAsked);
    }
}

TEST(HKExportImage, AZeroTargetSizeIsReportedOnceAndWritesNothing) {
    for (int method : {0, 1, 2, 3, 4}) {
        for (int engine : kEngines) {
            SCOPED_TRACE("method " + std::to_string(method) + " engine " + std::to_string(engine));
            Rig rig;
            rig.size()->setExportMethod(method);
            rig.size()->setWidth(0);
            rig.size()->setHeight(0);
            ImageData data = rig.run(engine, save(solid(40, 30, {9, 9, 9}), rig.dir / "a.png"));
            EXPECT_EQ(data.outcome, ExportOutcome::Skipped);
            EXPECT_EQ(rig.owner.recorded().alerts.size(), 1u);
            EXPECT_TRUE(rig.outputs().empty());
        }
    }
}

TEST(HKExportImage, AMethodOutsideZeroToFourWritesNothingAndSaysNothing) {
    for (int engine : kEngines) {
        Rig rig;
        rig.size()->setExportMethod(5);
        ImageData data = rig.run(engine, save(solid(4, 4, {9, 9, 9}), rig.dir / "a.png"));
        EXPECT_FALSE(data.newPath.has_value());
        EXPECT_TRUE(rig.owner.recorded().alerts.empty());
        EXPECT_TRUE(rig.outputs().empty());
    }
}

// None of these may crash, hang, allocate without bound or raise an alert.
TEST(HKExportImage, UnreadableSourcesAreSkippedSilently) {
    Rig maker;
    fs::path dir = maker.dir;
    test::writeAll(dir / "empty.jpg", "");
    test::writeAll(dir / "text.png", "not an image\n");
    std::string huge = std::string("\x89PNG\r\n\x1a\n", 8);
    {
        // The header of a 100000 x 100000 PNG, taken from a real one of 1 x 1.
        plist::Data one = test::readAll(save(solid(1, 1, {1, 2, 3}), dir / "one.png"));
        std::string s(one.begin(), one.end());
        // A PNG starts with 8 signature bytes, 4 of chunk length and 4 of chunk type, so IHDR's 13
        // data bytes begin at 16, its checksum at 29 and the next chunk at 33. Width and height
        // are the first two big-endian words of the data: 00 01 86 A0 is 65536 + 34304 + 160 =
        // 100000.
        std::string ihdrData = s.substr(16, 13);
        ihdrData[0] = 0, ihdrData[1] = 1, ihdrData[2] = char(0x86), ihdrData[3] = char(0xA0);
        ihdrData[4] = 0, ihdrData[5] = 1, ihdrData[6] = char(0x86), ihdrData[7] = char(0xA0);
        // CRC-32 as PNG uses it, bit by bit. 0u - (c & 1u) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is mixed in without a branch.
        auto crc = [](const std::string& b) {
            std::uint32_t c = 0xFFFFFFFFu;
            for (unsigned char x : b) {
                c ^= x;
                for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            return ~c;
        };
        // The checksum covers the chunk's type and data but not its length. It is made anew so
        // that the file is not turned down for a wrong checksum before its size is looked at.
        std::uint32_t v = crc("IHDR" + ihdrData);
        std::string crcBytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        test::writeAll(dir / "huge.png", s.substr(0, 16) + ihdrData + crcBytes + s.substr(33));
    }
    // The x coordinate of each pixel as grey, where the cast holds values above 255 at 255.
    // Cutting the file to a third keeps its beginning, so it starts like a JPEG and breaks off on
    // the way.
    plist::Data full =
        test::readAll(save(vips::VImage::xyz(300, 300)[0].cast(VIPS_FORMAT_UCHAR), dir / "full.jpg"));
    test::writeAll(dir / "truncated.jpg", std::string(full.begin(), full.begin() + full.size() / 3));

    for (const char* name : {"empty.jpg", "text.png", "huge.png", "truncated.jpg", "missing.gif"}) {
        for (int engine : kEngines) {
            for (int method : {0, 2, 3}) {
                SCOPED_TRACE(std::string(name) + " engine " + std::to_string(engine) + " method " +
                             std::to_string(method));
                Rig rig;
                rig.size()->setExportMethod(method);
                rig.filetype()->setFileType(1);
                ImageData data = rig.run(engine, dir / name);
                EXPECT_EQ(data.outcome, ExportOutcome::Skipped);
                // With no alert raised, the message is where the caller learns which source was
                // left out, so it has to name the file. The owner must not be canceled either, or
                // one bad file would end the whole run.
                EXPECT_NE(data.message.find(name), std::string::npos) << data.message;
                EXPECT_TRUE(rig.owner.recorded().alerts.empty());
                EXPECT_FALSE(rig.owner.canceled);
                EXPECT_TRUE(rig.outputs().empty());
            }
        }
    }
}

// A single pixel through every method and both back ends: written at the size
// the method asks for, or stopped by the zero-size check, never anything else.
TEST(HKExportImage, OnePixelSourcesWithEveryMethod) {
    for (int method : {0, 1, 2, 3, 4}) {
        for (int engine : kEngines) {
            SCOPED_TRACE("method " + std::to_string(method) + " engine " + std::to_string(engine));
            Rig rig;
            rig.size()->setExportMethod(method);
            rig.size()->setWidth(50);
            rig.size()->setHeight(40);
            rig.filetype()->setFileType(1);
            ImageData data = rig.run(engine, save(solid(1, 1, {0, 200, 0}), rig.dir / "dot.png"));
            if (data.outcome == ExportOutcome::Written) {
                vips::VImage out = load(*data.newPath);
                // Methods 0 and 4 leave the 1 x 1 source at its size although 50 x 40 is set; 1, 2
                // and 3 enlarge it. The expected width goes through pixelGrid so that the rounding
                // is not worked out a second time here.
                EXPECT_EQ(out.width(),
                          pixelGrid(method == 0 || method == 4 ? NSSize{1, 1} : NSSize{50, 40}).width);
                EXPECT_TRUE(rig.owner.recorded().alerts.empty());
            } else {
                EXPECT_EQ(data.outcome, ExportOutcome::Skipped);
                EXPECT_EQ(rig.owner.recorded().alerts.size(), 1u);  // the Lanczos box's double margin
            }
        }
    }
}

TEST(HKExportImage, TheConversionFailureAlertAndItsAnswers) {
    struct Case {
        // The answer is the button's number: 1 is the default button, which calls the owner's
        // cancel once, and 0 is Ignore, which leaves the run going. Either way this image counts
        // as failed.
        int answer;
        int cancels;
    } cases[] = {{1, 1}, {0, 0}};
    for (const auto& c : cases) {
        Rig rig;
        rig.filetype()->setFileType(8);
        rig.location()->setLocationOption(0);
        // Output beside the source together with removal is the setting in which a failure could
        // cost the original. The source must come through byte for byte, and the folder may hold
        // nothing new.
        rig.location()->setRemoveOriginal(true);
        rig.owner.recorded().answers.push_back({c.answer, false});
        fs::path source = save(solid(20, 20, {9, 9, 9}), rig.dir / "a.png");
        plist::Data before = bytes(source);
        ImageData data = rig.run(0, source);
        auto& alerts = rig.owner.recorded().alerts;
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].messageText, kConversionText);
        EXPECT_EQ(alerts[0].informativeText, "Oops, there is an problem!");
        EXPECT_EQ(alerts[0].defaultButton, "OK, abort export");
        EXPECT_EQ(alerts[0].alternateButton, "Ignore");
        EXPECT_EQ(alerts[0].otherButton, "");
        EXPECT_FALSE(alerts[0].sheet);
        EXPECT_EQ(rig.owner.cancelCalls, c.cancels);
        EXPECT_EQ(data.outcome, ExportOutcome::Failed);
        EXPECT_EQ(bytes(source), before);  // with removal on, the original stays
        EXPECT_EQ(namesIn(rig.dir), (std::vector<std::string>{"a.png", "out"}));
    }
}

TEST(HKExportImage, LocationOptionZeroWritesBesideTheSourceWhateverFolderIsGiven) {
    Rig rig;
    rig.location()->setLocationOption(0);
    rig.filetype()->setFileType(1);
    fs::create_directories(rig.dir / "src");
    ImageData data = rig.run(0, save(solid(8, 8, {1, 2, 3}), rig.dir / "src" / "a.jpg"));
    EXPECT_EQ(data.path, (rig.dir / "src").string());
    EXPECT_EQ(data.newPath, (rig.dir / "src" / "a.png").string());
    EXPECT_TRUE(rig.outputs().empty());
}

// A size the output type cannot hold is refused with a message before
// anything is decoded or written.
TEST(HKExportImage, AnOutputLargerThanItsTypeHoldsIsRefused) {
    for (int engine : kEngines) {
        SCOPED_TRACE("engine " + std::to_string(engine));
        Rig rig;
        rig.filetype()->setFileType(0);
        rig.size()->setExportMethod(1);
        // With this off, the width and height reach the check as they are set. A JPEG stores each
        // side in 16 bits, so 65535 is its limit and 70000 lies beyond it; the height of 10 shows
        // that one side is enough.
        rig.size()->setConstrainToPercent(false);
        rig.size()->setWidth(70000);
        rig.size()->setHeight(10);
        ImageData data = rig.run(engine, save(solid(40, 30, {200, 10, 10}), rig.dir / "small.png"));
        EXPECT_EQ(data.outcome, ExportOutcome::Skipped);
        EXPECT_NE(data.message.find("70000 x 10 pixels, more than a JPEG"), std::string::npos)
            << data.message;
        EXPECT_TRUE(rig.outputs().empty());
    }
}

// The process's peak resident memory, restarted from now; nothing where the
// system cannot restart it.
std::optional<long> restartPeakKilobytes() {
    // On Linux, writing 5 here sets VmHWM back to the present resident size. The text is buffered,
    // so a refusal by the system may only show when fclose flushes it, which is why its result
    // counts too. The 0 returned says only that it worked; it is not a measurement.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        const bool ok = std::fputs("5", f) >= 0;
        if (std::fclose(f) == 0 && ok) return 0;
    }
    return std::nullopt;
}
// Takes the key with its colon, as the line begins. atol skips the blanks after it and stops
// before "kB". Gives -1 when the file cannot be opened or no line has the key.
long statusKilobytes(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0) value = std::atol(line + std::strlen(key));
    std::fclose(f);
    return value;
}

// An output far larger than what the process may hold for it: a 6000 x 6000
// uncompressed TIFF (144 MB) made from a small image goes into its file a few
// rows at a time.
TEST(HKExportImage, ALargeOutputIsStreamedIntoItsFile) {
    Rig rig;
    rig.filetype()->setFileType(2);
    rig.size()->setExportMethod(1);
    rig.size()->setConstrainToPercent(false);
    rig.size()->setWidth(6000);
    rig.size()->setHeight(6000);
    fs::path source = save(solid(40, 30, {200, 10, 10}), rig.dir / "small.png");
    const int threads = vips_concurrency_get();
    // Each libvips worker thread keeps buffers of its own, so the peak would grow with the
    // machine's cores. Two threads make the bound below mean much the same on different machines.
    vips_concurrency_set(2);
    const long before = statusKilobytes("VmRSS:");
    if (!restartPeakKilobytes() || before < 0) GTEST_SKIP() << "the peak memory cannot be measured here";
    ImageData data = rig.run(1, source);
    const long peak = statusKilobytes("VmHWM:");
    vips_concurrency_set(threads);
    ASSERT_EQ(data.outcome, ExportOutcome::Written) << data.message;
    // Four bytes per pixel make 144,000,000 bytes, or 140625 kB. Holding the whole picture would
    // go far past the 49152 kB allowed below, while the file's size shows that the rows did get
    // written.
    EXPECT_GE(fs::file_size(*data.newPath), 6000u * 6000u * 4u);
    EXPECT_LT(peak - before, 48 * 1024) << "kB more at the peak than before";
    EXPECT_TRUE(near(pixel(load(*data.newPath), 3000, 3000), {200, 10, 10, 255}, 2));
}

}  // namespace
}  // namespace bv
