// For the pipeline tests: an owner of the five groups with dialogs that record
// what they were asked and answer as told, images made by vips in the test,
// and pixel reading with a tolerance.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/export/HKExportImage.h"
#include "core/owner/HKOwner.h"
#include "core/prefs/Preferences.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/SettingsGroups.h"
#include "tests/support/TestEnv.h"

namespace bv::pipelinetest {

namespace fs = std::filesystem;

// Lets the export pipeline run with no user and no event loop, so that a test can script the
// answers and inspect what happened. A test builds a Rig first, which starts libvips and makes a
// folder to work in, then changes the settings groups, queues any answers and saves a source
// image. The pipeline made from the Rig calls back into its owner, where alerts are recorded,
// answered from the queue and cancellations counted. Afterwards the test lists the folder and
// reads pixels back, with a tolerance for lossy formats.
class RecordingDialogs final : public HKDialogs {
public:
    // Answers are used up in the order they were queued; once none is left, a default AlertResult
    // is returned. onAlert runs with the mutex held, so it must not raise another alert. Tests
    // read the fields without the lock, so only when no export is running.
    AlertResult runAlert(const Alert& alert) override {
        std::lock_guard lock(mutex_);
        alerts.push_back(alert);
        if (onAlert) onAlert(alert);
        if (answers.empty()) return {};
        AlertResult a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> runSavePanel(const PanelRequest&) override { return std::nullopt; }

    std::deque<AlertResult> answers;
    std::vector<Alert> alerts;
    std::function<void(const Alert&)> onAlert;

private:
    std::mutex mutex_;
};

class ImmediateLoop final : public HKMainLoop {
public:
    // The task runs before post returns, whatever the delay, so a task that posts itself again
    // recurses.
    void post(std::chrono::milliseconds, std::function<void()> task) override { task(); }
};

class PipelineOwner final : public GroupsDataSource<HKOwner> {
public:
    explicit PipelineOwner(SettingsGroups groups) : GroupsDataSource(std::move(groups)) {}
    void setStatusIsCanceled(bool c) override {
        canceled = c;
        events.push_back(c ? "canceled" : "uncanceled");
    }
    bool statusIsCanceled() override { return canceled; }
    // Sets the flag directly, leaving events with the setStatusIsCanceled calls alone; cancelCalls
    // tells the two routes apart.
    bool cancel() override {
        ++cancelCalls;
        canceled = true;
        return true;
    }
    HKDialogs& dialogs() override { return dialogs_; }
    HKMainLoop& mainLoop() override { return loop_; }

    RecordingDialogs& recorded() { return dialogs_; }
    std::atomic<bool> canceled{false};
    int cancelCalls = 0;
    std::vector<std::string> events;

private:
    RecordingDialogs dialogs_;
    ImmediateLoop loop_;
};

// Everything one pipeline test needs, in one flavour.
struct Rig {
    explicit Rig(Flavour flavour = Flavour::Application)
        : prefs(Preferences::inMemory()),
          mainPrefs(Preferences::inMemory()),
          ctx{prefs, flavour},
          owner(SettingsGroups::create(ctx)),
          dir(test::tempDir("pipeline")) {
        // Must come before any image is made, so tests construct the Rig before calling solid or
        // save.
        startVips();
        fs::create_directories(dir / "out");
        // Into a folder of our own unless a test says otherwise.
        location()->setLocationOption(1);
    }
    std::shared_ptr<HKSizeOptions> size() { return owner.groups().size->options(); }
    std::shared_ptr<HKLocationOptions> location() { return owner.groups().location->options(); }
    std::shared_ptr<HKFiletypeOptions> filetype() { return owner.groups().filetype->options(); }
    std::shared_ptr<HKWatermarkOptions> watermark() { return owner.groups().watermark->options(); }

    std::unique_ptr<HKExportImage> pipeline(int engine) {
        return HKExportImage::createForEngine(engine, owner, PipelineEnvironment{ctx, mainPrefs});
    }
    static std::shared_ptr<BVImage> image(const fs::path& p) {
        return std::make_shared<BVImage>(p.string(), p.stem().string(), p.filename().string());
    }
    // The image object is made here and dropped; a test that checks its path afterwards calls
    // pipeline() with an image of its own.
    ImageData run(int engine, const fs::path& source, bool preview = false) {
        return pipeline(engine)->exportBVImage(image(source), (dir / "out").string(), 0, preview);
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified. Sorted, "photo 1.png" comes before "photo.png", since a
        // space sorts before a dot.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are initialised in this order: ctx is built from prefs and owner from ctx, so
    // neither may move above what it needs.
    std::shared_ptr<Preferences> prefs;
    std::shared_ptr<Preferences> mainPrefs;
    SettingsContext ctx;
    PipelineOwner owner;
    fs::path dir;
};

// ---- images made here -------------------------------------------------------

using Rgba = std::vector<double>;

// A PNG chunk: its length, type, data and CRC, for files written by hand.
// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The CRC covers type and data but not the length. An IEND chunk without data comes out as 00 00
// 00 00, 49 45 4E 44, AE 42 60 82.
inline std::string pngChunk(const std::string& type, const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : type + data) {
        c ^= b;
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    c = ~c;
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return be32(std::uint32_t(data.size())) + type + data + be32(c);
}

// Adding a colour yields floats, so the cast brings them back to 8 bits; copy then changes only
// the colour space label, not the pixels.
inline vips::VImage srgb(vips::VImage im) {
    return im.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The colour's length decides the bands: {9, 9, 9} has no alpha, while four values add one.
inline vips::VImage solid(int w, int h, Rgba colour) {
    return srgb(vips::VImage::black(w, h, vips::VImage::option()->set("bands", int(colour.size()))) + colour);
}

// Vertical bands of colours, left to right, each `widths[i]` pixels wide.
inline vips::VImage bands(const std::vector<int>& widths, const std::vector<Rgba>& colours, int height) {
    std::vector<vips::VImage> parts;
    for (std::size_t i = 0; i < widths.size(); ++i) parts.push_back(solid(widths[i], height, colours[i]));
    return vips::VImage::arrayjoin(parts);
}

// libvips frees options during the call, so each call needs a new one. A failed write throws.
inline fs::path save(const vips::VImage& im, const fs::path& p, vips::VOption* options = nullptr) {
    im.write_to_file(p.c_str(), options);
    return p;
}

// Random access lets pixel() be called for points in any order.
inline vips::VImage load(const fs::path& p) {
    return vips::VImage::new_from_file(p.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
}

// Decoded at once: libvips reads buffers in place, and the bytes may be a
// temporary. Through a source, as the program reads (JPEG XL has no other
// loader that is let through).
inline vips::VImage loadBuffer(const plist::Data& bytes) {
    return vips::VImage::new_from_source(vips::VSource::new_from_memory(bytes.data(), bytes.size()), "")
        .copy_memory();
}

// The pixel at (x, y), y down, with alpha added (255) when the image has none.
inline Rgba pixel(const vips::VImage& im, int x, int y) {
    Rgba p = const_cast<vips::VImage&>(im).getpoint(x, y);
    // Grey is widened first, then alpha added: {9} becomes {9, 9, 9} and then {9, 9, 9, 255},
    // while {9, 128} becomes {9, 9, 9, 128}.
    if (p.size() == 1) p = {p[0], p[0], p[0]};
    if (p.size() == 2) p = {p[0], p[0], p[0], p[1]};
    if (p.size() == 3) p.push_back(255.0);
    return p;
}

// Compares as many channels as expected has, so three values leave alpha unchecked, and a missing
// channel fails. The tolerance is inclusive: with 8, 247 matches 255 and 246 does not.
inline ::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, double tolerance) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i >= actual.size() || std::abs(actual[i] - expected[i]) > tolerance) {
            std::string a, e;
            for (double v : actual) a += std::to_string(int(std::lround(v))) + " ";
            for (double v : expected) e += std::to_string(int(std::lround(v))) + " ";
            return ::testing::AssertionFailure()
                   << "pixel (" << a << ") is not (" << e << ") within " << tolerance;
        }
    }
    return ::testing::AssertionSuccess();
}

// All carry alpha to match what pixel() returns; passing one whole to solid makes a four-band
// image.
inline const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255}, kYellow{255, 255, 0, 255}, kClear{0, 0, 0, 0};

}  // namespace bv::pipelinetest
