#include "core/prefs/Preferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/PropertyList.h"
#include "core/text/Color.h"
#include "core/util/Log.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        old_ = setLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { setLogSink(old_); }
    std::vector<std::string> lines;

private:
    LogSink old_;
};

plist::Dict readDomainFile(const std::string& domain) {
    auto read = plist::readFile(Preferences::pathForDomain(domain));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    if (!read.ok() || !read->isDict()) return {};
    return read->dict();
}

std::vector<fs::path> filesBeside(const std::string& domain) {
    std::vector<fs::path> out;
    fs::path dir = fs::path(Preferences::pathForDomain(domain)).parent_path();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind(domain + ".plist", 0) == 0) out.push_back(e.path());
    }
    return out;
}

TEST(Preferences, DomainFileFollowsXdgConfigHome) {
    EXPECT_EQ(Preferences::pathForDomain(kMainDomain),
              std::string(getenv("XDG_CONFIG_HOME")) + "/brevato/org.brevato.Brevato.plist");
}

TEST(Preferences, FirstStartWritesTheTwentyFiveDefaultsInAFixedOrder) {
    auto prefs = Preferences::open("test.firststart");
    checkDefaultValues(*prefs);

    const plist::Dict stored = readDomainFile("test.firststart");
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"matrixShadowed",
                                              "matrixOutlined",
                                              "matrixTitled",
                                              "matrixSubtitled",
                                              "zoom",
                                              "showImportStatus",
                                              "matrixBgColor",
                                              "matrixSelectionColor",
                                              "matrixOutlineColor",
                                              "titleColor",
                                              "highlightedTitleColor",
                                              "subtitleColor",
                                              "antialias",
                                              "interpolation",
                                              "colorRenderingIntent",
                                              kUpdateCheckKey,
                                              "newFolder",
                                              "warnForOverwrite",
                                              "exportOnlySelectedImages",
                                              "exportEXIF",
                                              "removeFromMatrixAfterExport",
                                              "importImagesInNewWindow",
                                              "chimeImport",
                                              "chimeExport",
                                              "unit"}));

    struct BoolCase {
        const char* key;
        bool value;
    };
    for (auto [key, value] :
         {BoolCase{"matrixShadowed", true}, BoolCase{"matrixOutlined", false}, BoolCase{"antialias", true},
          BoolCase{kUpdateCheckKey, true}, BoolCase{"warnForOverwrite", true}, BoolCase{"exportEXIF", false},
          BoolCase{"chimeImport", true}, BoolCase{"removeFromMatrixAfterExport", false}}) {
        ASSERT_TRUE(stored.find(key)->isBool()) << key;
        EXPECT_EQ(stored.find(key)->boolValue(), value) << key;
    }
    ASSERT_TRUE(stored.find("zoom")->isReal());
    EXPECT_EQ(stored.find("zoom")->floatValue(), 0.39f);
    struct IntCase {
        const char* key;
        int value;
    };
    for (auto [key, value] :
         {IntCase{"interpolation", 3}, IntCase{"colorRenderingIntent", 0}, IntCase{"unit", 0}}) {
        ASSERT_TRUE(stored.find(key)->isInteger()) << key;
        EXPECT_EQ(stored.find(key)->intValue(), value) << key;
    }

    struct ColorCase {
        const char* key;
        Color color;
    };
    for (const auto& [key, color] :
         {ColorCase{"matrixBgColor", Color::rgb(0.102, 0.102, 0.102, 1.0)},
          ColorCase{"matrixSelectionColor", Color::white()}, ColorCase{"matrixOutlineColor", Color::white()},
          ColorCase{"titleColor", Color::white(0.93)}, ColorCase{"highlightedTitleColor", Color::black()},
          ColorCase{"subtitleColor", Color::white(0.58)}}) {
        ASSERT_TRUE(stored.find(key)->isData()) << key;
        auto decoded = unarchiveColor(stored.find(key)->data());
        ASSERT_TRUE(decoded.ok()) << key << ": " << decoded.error();
        EXPECT_NEAR(decoded->red, color.red, 1e-6) << key;
        EXPECT_NEAR(decoded->green, color.green, 1e-6) << key;
        EXPECT_NEAR(decoded->blue, color.blue, 1e-6) << key;
        EXPECT_NEAR(decoded->alpha, color.alpha, 1e-6) << key;
    }
}

TEST(Preferences, StoredValuesSurviveTheNextLaunchsDefaults) {
    {
        auto prefs = Preferences::open("test.survive");
        prefs->saveBool(false, "warnForOverwrite");
        prefs->saveInt(2, "interpolation");
    }
    auto prefs = Preferences::open("test.survive");
    checkDefaultValues(*prefs);
    EXPECT_FALSE(prefs->boolForKey("warnForOverwrite"));
    EXPECT_EQ(prefs->intForKey("interpolation"), 2);
    EXPECT_EQ(readDomainFile("test.survive").size(), 25u);
    EXPECT_FALSE(readDomainFile("test.survive").find("warnForOverwrite")->boolValue());
}

TEST(Preferences, RegisterStoresOnlyWhereTheKeyIsAbsent) {
    auto prefs = Preferences::open("test.register");
    prefs->saveInt(2, "held");
    EXPECT_EQ(prefs->registerInt(5, "held"), 2);
    EXPECT_EQ(prefs->objectForKey("held"), plist::Value(2));
    EXPECT_EQ(prefs->registerInt(5, "absent"), 5);
    EXPECT_EQ(prefs->objectForKey("absent"), plist::Value(5));

    // An empty default is a plain read and leaves the key absent.
    EXPECT_EQ(prefs->registerObject(std::nullopt, "nothing"), std::nullopt);
    EXPECT_FALSE(prefs->contains("nothing"));
    EXPECT_EQ(prefs->registerObject(std::nullopt, "held"), plist::Value(2));

    // Values are read back through the number conversions, whatever type
    // they were stored with.
    prefs->saveObject(plist::Value(2.7), "real");
    prefs->saveObject(plist::Value(true), "flag");
    prefs->saveObject(plist::Value(0), "zero");
    EXPECT_EQ(prefs->registerInt(9, "real"), 2);
    EXPECT_FLOAT_EQ(prefs->registerFloat(9.0f, "flag"), 1.0f);
    EXPECT_FALSE(prefs->registerBool(true, "zero"));
    EXPECT_TRUE(prefs->registerBool(false, "held"));

    // Each save is on disk when it returns, with its own type.
    prefs->saveFloat(0.5f, "f");
    prefs->saveBool(true, "b");
    const plist::Dict stored = readDomainFile("test.register");
    EXPECT_TRUE(stored.find("f")->isReal());
    EXPECT_TRUE(stored.find("b")->isBool());
    EXPECT_TRUE(stored.find("absent")->isInteger());
    EXPECT_FALSE(stored.contains("nothing"));
    EXPECT_EQ(stored, prefs->snapshot());
}

TEST(Preferences, MissingKeysReadAsNoAndZero) {
    auto prefs = Preferences::inMemory();
    EXPECT_FALSE(prefs->boolForKey("x"));
    EXPECT_EQ(prefs->intForKey("x"), 0);
    EXPECT_EQ(prefs->floatForKey("x"), 0.0f);
}

TEST(Preferences, UnreadableFileIsMovedAsideWithOneLogLine) {
    for (const std::string& bytes : {std::string("this is not a property list"),
                                     std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                                 "<integer>1</integer></array></plist>"),
                                     std::string()}) {
        const std::string domain = "test.corrupt" + std::to_string(bytes.size());
        const std::string path = Preferences::pathForDomain(domain);
        test::writeAll(path, bytes);

        LogCapture log;
        auto prefs = Preferences::open(domain);
        EXPECT_TRUE(prefs->snapshot().empty());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(path), std::string::npos) << log.lines[0];

        EXPECT_FALSE(fs::exists(path));
        auto files = filesBeside(domain);
        ASSERT_EQ(files.size(), 1u);
        const std::string aside = files[0].string();
        EXPECT_EQ(aside.rfind(path + ".unreadable-", 0), 0u) << aside;
        EXPECT_NE(log.lines[0].find(aside), std::string::npos) << log.lines[0];
        auto kept = test::readAll(aside);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), bytes);

        // The domain goes on as a fresh one.
        prefs->saveInt(1, "k");
        EXPECT_EQ(readDomainFile(domain).size(), 1u);
    }
}

TEST(Preferences, ReadOnlyAndMemoryDomainsNeverWrite) {
    const std::string domain = "test.readonly";
    const std::string path = Preferences::pathForDomain(domain);
    Preferences::open(domain)->saveInt(7, "engine");
    const auto before = test::readAll(path);

    auto readOnly = Preferences::open(domain, Preferences::Mode::ReadOnly);
    EXPECT_EQ(readOnly->intForKey("engine"), 7);
    readOnly->saveInt(1, "engine");
    checkDefaultValues(*readOnly);
    readOnly->synchronize();
    EXPECT_EQ(test::readAll(path), before);

    auto memory = Preferences::inMemory(readOnly->snapshot());
    memory->saveBool(true, "exportEXIF");
    memory->synchronize();
    EXPECT_TRUE(memory->boolForKey("exportEXIF"));
    EXPECT_TRUE(memory->path().empty());
    EXPECT_EQ(test::readAll(path), before);

    Preferences::open("test.memoryonly", Preferences::Mode::MemoryOnly)->saveInt(1, "k");
    EXPECT_FALSE(fs::exists(Preferences::pathForDomain("test.memoryonly")));

    // An unreadable file is only ignored by a reader: it is not its to move.
    test::writeAll(path, "garbage");
    LogCapture log;
    auto ignoring = Preferences::open(domain, Preferences::Mode::ReadOnly);
    EXPECT_TRUE(ignoring->snapshot().empty());
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(filesBeside(domain), std::vector<fs::path>{path});
}

TEST(Preferences, AReaderNeverSeesAPartialFile) {
    const std::string domain = "test.concurrent";
    const std::string path = Preferences::pathForDomain(domain);
    auto prefs = Preferences::open(domain);
    checkDefaultValues(*prefs);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::string> failures;
    std::thread reader([&] {
        while (!done) {
            auto read = plist::readFile(path);
            if (!read.ok()) {
                failures.push_back(read.error());
            } else if (!read->isDict() || read->dict().size() < 25) {
                failures.push_back("incomplete dictionary");
            }
            ++reads;
        }
    });
    for (int i = 0; i < 1000; ++i) prefs->saveInt(i, "counter");
    done = true;
    reader.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " bad reads, first: " << failures.front();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(readDomainFile(domain).find("counter")->intValue(), 999);
}

TEST(Preferences, ConcurrentSaversLeaveTheLatestStateOnDisk) {
    // Savers released together, round after round: a slower writer must not
    // put its older snapshot over a newer one.
    const std::string domain = "test.savers";
    auto prefs = Preferences::open("test.savers");
    int stale = 0;
    for (int round = 0; round < 100; ++round) {
        std::atomic<bool> go{false};
        std::vector<std::thread> savers;
        for (int t = 0; t < 6; ++t) {
            savers.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                prefs->saveInt(round, "saver" + std::to_string(t));
            });
        }
        go = true;
        for (auto& s : savers) s.join();
        if (readDomainFile(domain) != prefs->snapshot()) ++stale;
    }
    EXPECT_EQ(stale, 0);
}

}  // namespace
}  // namespace bv
