/*
 * Runs the preferences store against real files and checks what is stored, with which type, when
 * it reaches disk and which observers hear of it. The usual path is to open a domain, save or
 * register values, flush, then parse the file again outside the store and compare it with the
 * expected values or with a snapshot. A domain's file outlives the object that wrote it, so tests
 * keep to domain names of their own, and reopening a name stands for the next launch. Later tests
 * race the writer with threads, let a child process exit with unsaved changes, or kill one while
 * it writes.
 */
#include "core/prefs/Preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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
    // The sink is installed in the body, when lines is already constructed, so a log line may
    // arrive at once.
    LogCapture() {
        // The sink holds this object's address, so the object must stay where it is until the
        // destructor has put the previous sink back. Nested captures have to end in reverse order,
        // as local variables do.
        old_ = setLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { setLogSink(old_); }
    std::vector<std::string> lines;

private:
    LogSink old_;
};

// Parses the file without going through an open domain, so the result shows what is on disk and
// not what memory holds. A failed read is recorded as a test failure and gives an empty
// dictionary. A readable file with another root type also gives an empty dictionary, but without a
// failure here, so the caller's own checks must notice it.
plist::Dict readDomainFile(const std::string& domain) {
    auto read = plist::readFile(Preferences::pathForDomain(domain));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    if (!read.ok() || !read->isDict()) return {};
    return read->dict();
}

// Finds the domain's file and whatever shares its name as a prefix, such as a copy moved aside
// with a longer suffix. The directory order is unspecified, so callers compare results of one
// element.
std::vector<fs::path> filesBeside(const std::string& domain) {
    std::vector<fs::path> out;
    fs::path dir = fs::path(Preferences::pathForDomain(domain)).parent_path();
    std::error_code ec;
    // With an error code passed in, a folder that cannot be opened gives an end iterator, so the
    // result is empty and nothing is thrown.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: test.corrupt0.plist.unreadable-x counts for test.corrupt0,
        // test.corrupt27.plist does not.
        if (e.path().filename().string().rfind(domain + ".plist", 0) == 0) out.push_back(e.path());
    }
    return out;
}

// Needs XDG_CONFIG_HOME to be set by the test environment, because a std::string must not be built
// from a null pointer.
TEST(Preferences, DomainFileFollowsXdgConfigHome) {
    EXPECT_EQ(Preferences::pathForDomain(kMainDomain),
              std::string(getenv("XDG_CONFIG_HOME")) + "/brevato/org.brevato.Brevato.plist");
}

TEST(Preferences, FirstStartWritesTheTwentyFiveDefaultsInTableOrder) {
    auto prefs = Preferences::open("test.firststart");
    checkDefaultValues(*prefs);
    prefs->flush();

    // Read only after the flush, since a save alone does not promise that the file is already
    // written.
    const plist::Dict stored = readDomainFile("test.firststart");
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored) keys.push_back(key);
    // Comparing the keys as a sequence catches a missing, extra or moved key at once; a set would
    // not notice a change of order.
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
        // The type is checked apart from the value, because a number can also be read as a bool: a
        // flag stored as integer 1 would otherwise pass for true.
        ASSERT_TRUE(stored.find(key)->isBool()) << key;
        EXPECT_EQ(stored.find(key)->boolValue(), value) << key;
    }
    ASSERT_TRUE(stored.find("zoom")->isReal());
    // An exact comparison is meant here: the float must come back from the file with the same
    // bits, so the stored text has to keep enough digits.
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
        // Colors are stored as archived bytes, so they are decoded and compared by component
        // rather than byte by byte. The tolerance of 1e-6 leaves room for single precision, whose
        // rounding error near 0.93 is about 3e-8.
        auto decoded = unarchiveColor(stored.find(key)->data());
        ASSERT_TRUE(decoded.ok()) << key << ": " << decoded.error();
        EXPECT_NEAR(decoded->red, color.red, 1e-6) << key;
        EXPECT_NEAR(decoded->green, color.green, 1e-6) << key;
        EXPECT_NEAR(decoded->blue, color.blue, 1e-6) << key;
        EXPECT_NEAR(decoded->alpha, color.alpha, 1e-6) << key;
    }
}

// The inner scope plays the first launch: its end destroys the domain, which writes the two
// values. The second open must load them before the defaults are registered, and those may fill
// only the gaps. Both values differ from their defaults (false against true, 2 against 3), so an
// overwrite would show, and 2 stored keys plus 23 added ones make the 25 in the file.
TEST(Preferences, StoredValuesSurviveTheNextLaunchsDefaults) {
    {
        auto prefs = Preferences::open("test.survive");
        prefs->saveBool(false, "warnForOverwrite");
        prefs->saveInt(2, "interpolation");
    }
    auto prefs = Preferences::open("test.survive");
    checkDefaultValues(*prefs);
    prefs->flush();
    EXPECT_FALSE(prefs->boolForKey("warnForOverwrite"));
    EXPECT_EQ(prefs->intForKey("interpolation"), 2);
    EXPECT_EQ(readDomainFile("test.survive").size(), 25u);
    EXPECT_FALSE(readDomainFile("test.survive").find("warnForOverwrite")->boolValue());
}

TEST(Preferences, RegisterStoresOnlyWhereTheKeyIsAbsent) {
    auto prefs = Preferences::open("test.register");
    prefs->saveInt(2, "held");
    // Registering returns the value in force afterwards: the stored 2 wins over the default 5,
    // while an absent key takes the 5 and keeps it.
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
    // Each default differs from the expected result, so falling back to it would show: 2.7 is cut
    // to 2 and not 9, true reads as 1.0 and not 9.0, 0 reads as false, and the integer 2 under
    // held reads as true.
    EXPECT_EQ(prefs->registerInt(9, "real"), 2);
    EXPECT_FLOAT_EQ(prefs->registerFloat(9.0f, "flag"), 1.0f);
    EXPECT_FALSE(prefs->registerBool(true, "zero"));
    EXPECT_TRUE(prefs->registerBool(false, "held"));

    // Each save is on disk after a flush, with its own type.
    prefs->saveFloat(0.5f, "f");
    prefs->saveBool(true, "b");
    prefs->flush();
    const plist::Dict stored = readDomainFile("test.register");
    EXPECT_TRUE(stored.find("f")->isReal());
    EXPECT_TRUE(stored.find("b")->isBool());
    EXPECT_TRUE(stored.find("absent")->isInteger());
    EXPECT_FALSE(stored.contains("nothing"));
    // Covers the keys not looked up by name above, such as real, flag and zero.
    EXPECT_EQ(stored, prefs->snapshot());
}

// An absent key reads the same as a stored false or 0, so code that must tell them apart has to
// ask contains.
TEST(Preferences, MissingKeysReadAsNoAndZero) {
    auto prefs = Preferences::inMemory();
    EXPECT_FALSE(prefs->boolForKey("x"));
    EXPECT_EQ(prefs->intForKey("x"), 0);
    EXPECT_EQ(prefs->floatForKey("x"), 0.0f);
}

TEST(Preferences, UnreadableFileIsMovedAsideWithOneLogLine) {
    // Three ways to be unusable: text that does not parse, a well-formed property list whose root
    // is an array, and an empty file.
    for (const std::string& bytes : {std::string("this is not a property list"),
                                     std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                                 "<integer>1</integer></array></plist>"),
                                     std::string()}) {
        // The lengths differ, so each input gets its own domain, for example test.corrupt27 and
        // test.corrupt0, and the count of files beside it starts from nothing.
        const std::string domain = "test.corrupt" + std::to_string(bytes.size());
        const std::string path = Preferences::pathForDomain(domain);
        test::writeAll(path, bytes);

        // Must be in place before the open, which is when the line is logged.
        LogCapture log;
        auto prefs = Preferences::open(domain);
        EXPECT_TRUE(prefs->snapshot().empty());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(path), std::string::npos) << log.lines[0];

        EXPECT_FALSE(fs::exists(path));
        auto files = filesBeside(domain);
        // One file left means that the original was renamed, neither copied nor deleted. Its bytes
        // are compared below, and the log line has to name both the old path and the new one so
        // that a user can find the data again.
        ASSERT_EQ(files.size(), 1u);
        const std::string aside = files[0].string();
        EXPECT_EQ(aside.rfind(path + ".unreadable-", 0), 0u) << aside;
        EXPECT_NE(log.lines[0].find(aside), std::string::npos) << log.lines[0];
        auto kept = test::readAll(aside);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), bytes);

        // The domain goes on as a fresh one.
        prefs->saveInt(1, "k");
        prefs->flush();
        EXPECT_EQ(readDomainFile(domain).size(), 1u);
    }
}

TEST(Preferences, ReadOnlyAndMemoryDomainsNeverWrite) {
    const std::string domain = "test.readonly";
    const std::string path = Preferences::pathForDomain(domain);
    // The temporary domain is destroyed at the end of this statement, which puts the 7 on disk
    // before the next line reads the file.
    Preferences::open(domain)->saveInt(7, "engine");
    const auto before = test::readAll(path);

    auto readOnly = Preferences::open(domain, Preferences::Mode::ReadOnly);
    EXPECT_EQ(readOnly->intForKey("engine"), 7);
    readOnly->saveInt(1, "engine");
    checkDefaultValues(*readOnly);
    readOnly->synchronize();
    // A changed value, missing defaults and an explicit synchronize have each had their chance to
    // write; the bytes must still be those read before.
    EXPECT_EQ(test::readAll(path), before);

    // Starts from a copy of the other domain's values but has no path, so even synchronize has
    // nowhere to write.
    auto memory = Preferences::inMemory(readOnly->snapshot());
    memory->saveBool(true, "exportEXIF");
    memory->synchronize();
    EXPECT_TRUE(memory->boolForKey("exportEXIF"));
    EXPECT_TRUE(memory->path().empty());
    EXPECT_EQ(test::readAll(path), before);

    // Destroying a persistent domain writes what is unsaved, so the immediate end of this one
    // checks that a memory-only domain skips that step too.
    Preferences::open("test.memoryonly", Preferences::Mode::MemoryOnly)->saveInt(1, "k");
    EXPECT_FALSE(fs::exists(Preferences::pathForDomain("test.memoryonly")));

    // An unreadable file is only ignored by a reader: it is not its to move.
    test::writeAll(path, "garbage");
    LogCapture log;
    auto ignoring = Preferences::open(domain, Preferences::Mode::ReadOnly);
    EXPECT_TRUE(ignoring->snapshot().empty());
    EXPECT_EQ(log.lines.size(), 1u);
    // The one path in the list shows both that the file stayed in place and that no copy was put
    // beside it.
    EXPECT_EQ(filesBeside(domain), std::vector<fs::path>{path});
}

TEST(Preferences, AReaderNeverSeesAPartialFile) {
    const std::string domain = "test.concurrent";
    const std::string path = Preferences::pathForDomain(domain);
    auto prefs = Preferences::open(domain);
    checkDefaultValues(*prefs);
    // The file has to exist with its 25 keys before the reader starts. From then on a failed read
    // or a smaller dictionary can only come from a replacement seen halfway.
    prefs->flush();

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // Needs no lock: the reader alone appends to it, and the main thread looks at it only after
    // the join.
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
    // A write per change, each replacing the file while the reader reads it.
    for (int i = 0; i < 1000; ++i) {
        prefs->saveInt(i, "counter");
        prefs->flush();
    }
    done = true;
    reader.join();

    // The message is evaluated only when the check fails, so front is never called on an empty
    // vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " bad reads, first: " << failures.front();
    // Without this, a run in which the reader never got a turn would pass unnoticed.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(readDomainFile(domain).find("counter")->intValue(), 999);
}

TEST(Preferences, ConcurrentSaversLeaveTheLatestStateOnDisk) {
    // Savers released together, round after round, each flushing, beside the
    // domain's own writer: a slower writer must not put its older snapshot
    // over a newer one.
    const std::string domain = "test.savers";
    auto prefs = Preferences::open("test.savers");
    int stale = 0;
    for (int round = 0; round < 100; ++round) {
        // Holds the six threads in a spin until all have been created, so that their saves and
        // flushes overlap as much as possible.
        std::atomic<bool> go{false};
        std::vector<std::thread> savers;
        for (int t = 0; t < 6; ++t) {
            // t is copied because the loop changes it while the threads run; round may be a
            // reference because the threads are joined before it advances.
            savers.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                prefs->saveInt(round, "saver" + std::to_string(t));
                prefs->flush();
            });
        }
        go = true;
        for (auto& s : savers) s.join();
        // Each saver's flush has returned by now, so the file must match at once, without waiting.
        // Mismatches are counted and not fatal, so that a failure tells how often it happened.
        if (readDomainFile(domain) != prefs->snapshot()) ++stale;
    }
    EXPECT_EQ(stale, 0);
}

// Waits, without a time limit that a slow machine could miss, for the file to
// hold what the domain holds.
bool fileCatchesUp(const std::string& domain, const Preferences& prefs) {
    // Gives up after 600 tries with 50 ms between them, at least 30 seconds, so a writer that
    // never runs fails the test instead of hanging it.
    for (int i = 0; i < 600; ++i) {
        auto read = plist::readFile(Preferences::pathForDomain(domain));
        // A read that fails is just another try, as the file may not exist before the first write.
        if (read.ok() && read->isDict() && read->dict() == prefs.snapshot()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The loop makes 2000 saves without a flush. The domain must gather them into a handful of writes,
// while reads from memory stay current after each one.
TEST(Preferences, ABurstOfChangesIsWrittenAFewTimesWithTheLastValues) {
    const std::string domain = "test.burst";
    auto prefs = Preferences::open(domain);
    for (int i = 0; i < 1000; ++i) {
        prefs->saveInt(i, "Width");
        prefs->saveFloat(static_cast<float>(i) / 1000.0f, "Percent");
        // Every reader sees a change as soon as the setter returns.
        ASSERT_EQ(prefs->intForKey("Width"), i);
    }
    // No flush: the domain's own writer gets there once the burst is over.
    ASSERT_TRUE(fileCatchesUp(domain, *prefs));
    // Waits for the writer to finish its count; writes nothing more.
    prefs->flush();
    const plist::Dict stored = readDomainFile(domain);
    EXPECT_EQ(stored.find("Width")->intValue(), 999);
    EXPECT_FLOAT_EQ(stored.find("Percent")->floatValue(), 0.999f);
    EXPECT_GE(prefs->fileWrites(), 1u);
    // The upper bound is the point of the test: 2000 changes in at most 5 writes. It leaves some
    // room for a slow machine on which the burst outlasts one writing interval.
    EXPECT_LE(prefs->fileWrites(), 5u);

    // Nothing new, nothing written.
    const auto writes = prefs->fileWrites();
    // 999 is the value already held, so this save is no change and the flush finds nothing to
    // write.
    prefs->saveInt(999, "Width");
    prefs->flush();
    EXPECT_EQ(prefs->fileWrites(), writes);
}

TEST(Preferences, EveryChangeIsInTheFileAfterAFlushOrTheEndOfTheDomain) {
    const std::string domain = "test.flush";
    // Declared outside the scope because the domain is gone by the time its file is compared.
    plist::Dict expected;
    {
        auto prefs = Preferences::open(domain);
        checkDefaultValues(*prefs);
        prefs->saveBool(false, "warnForOverwrite");
        prefs->saveObject(plist::Value(std::string("Lanczos")), "note");
        // The removal follows the defaults, so the file must record that the key is absent, not
        // merely leave out an addition.
        prefs->removeObject("zoom");
        prefs->flush();
        // The second domain loads from disk while the first is still open, so equal snapshots
        // prove that the flush finished its write before it returned.
        EXPECT_EQ(Preferences::open(domain, Preferences::Mode::ReadOnly)->snapshot(), prefs->snapshot());

        // Changes after the last flush go out when the domain is destroyed.
        prefs->saveInt(2, "interpolation");
        prefs->removeObject("note");
        // Taken after the last change and just before destruction, with no flush between, so only
        // the destructor can bring the file up to date.
        expected = prefs->snapshot();
    }
    EXPECT_EQ(readDomainFile(domain), expected);
    EXPECT_FALSE(expected.contains("zoom"));
    EXPECT_EQ(expected.find("interpolation")->intValue(), 2);
}

TEST(Preferences, AProgramThatExitsNormallyWritesWhatIsStillUnsaved) {
    // A domain that is never destroyed, as one held by a static would be.
    const std::string domain = "test.atexit";
    // The block runs in a child process. std::exit runs exit handlers and destroys statics but
    // never this heap-held pointer, so the domain's destructor cannot be what saves the 42; the
    // parent then reads it from the shared file.
    EXPECT_EXIT(
        {
            // The forked child shares the test's home: it must not remove it.
            setenv("BREVATO_KEEP_TEST_FILES", "1", 1);
            auto* leaked = new std::shared_ptr<Preferences>(Preferences::open(domain));
            (*leaked)->saveInt(42, "Width");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readDomainFile(domain).find("Width")->intValue(), 42);
}

TEST(Preferences, AProgramKilledWhileWritingLeavesAWholeFile) {
    const std::string domain = "test.killed";
    const std::string path = Preferences::pathForDomain(domain);
    // Fork copies only the calling thread, so the child opens the domain itself rather than
    // inheriting one opened earlier.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto prefs = Preferences::open(domain);
        checkDefaultValues(*prefs);
        // Has no end of its own: the child must never fall through into the parent's checks, and
        // the signal alone stops it.
        for (int i = 0;; ++i) {
            prefs->saveInt(i, "counter");
            prefs->flush();
        }
    }
    // Killed once it has written a few times, most likely in mid-write.
    std::int64_t seen = -1;
    // Polls every 5 ms, for at least 10 seconds before giving up, until the counter has reached
    // 20. By then the child is well into its cycle of replacing the file.
    for (int tries = 0; tries < 2000 && seen < 20; ++tries) {
        auto read = plist::readFile(path);
        if (read.ok() && read->isDict() && read->dict().contains("counter"))
            seen = read->dict().find("counter")->intValue();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child has been killed and reaped, so that a failure here does not
    // leave it running.
    ASSERT_GE(seen, 20);
    auto read = plist::readFile(path);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->isDict());
    // The 25 defaults and the counter.
    EXPECT_EQ(read->dict().size(), 26u);
    // The child may have written again between the last poll and the signal, so the counter may be
    // ahead of seen but never behind it.
    EXPECT_GE(read->dict().find("counter")->intValue(), seen);
}

TEST(Preferences, ReadersOnOtherThreadsSeeEachValueOnlyGrow) {
    auto prefs = Preferences::open("test.readers");
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    // Four readers share the list of failures, while each keeps its own last value.
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            std::int32_t last = 0;
            while (!done) {
                const std::int32_t now = prefs->intForKey("counter");
                const plist::Dict all = prefs->snapshot();
                const plist::Value* held = all.find("counter");
                // The snapshot is taken after the single read, so it must be at least as new:
                // reading 9 and then finding 8 in the snapshot is a step back, just as reading 9
                // after 10 is. held is null before the first save, when the single read gives 0.
                if (now < last || (held && held->intValue() < now)) {
                    std::lock_guard lock(failuresMutex);
                    failures.push_back(std::to_string(last) + " then " + std::to_string(now));
                }
                last = now;
            }
        });
    }
    // Starts at 1 because a missing key reads as 0, which makes the first save a step up as well.
    for (int i = 1; i <= 2000; ++i) prefs->saveInt(i, "counter");
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " readings went back, first: " << failures.front();
    prefs->flush();
    EXPECT_EQ(readDomainFile("test.readers").find("counter")->intValue(), 2000);
}

TEST(Preferences, ObserversHearEachKeyWhoseValueChanged) {
    for (auto mode : {Preferences::Mode::Persistent, Preferences::Mode::MemoryOnly}) {
        // The mode is part of the name, so the two rounds do not share a domain.
        auto prefs = Preferences::open("test.observed" + std::to_string(static_cast<int>(mode)), mode);
        // Saved before the observer exists, so it is not heard.
        prefs->saveInt(1, "held");
        std::vector<std::string> heard;
        // Records the value found during the call, or a dash when the key is gone. The callback
        // refers to local variables, so it is removed below while they are still alive.
        const int id = prefs->addObserver([&](const std::string& key) {
            // Called with the change in place and no lock held.
            heard.push_back(key + "=" + (prefs->contains(key) ? std::to_string(prefs->intForKey(key)) : "-"));
        });

        prefs->saveInt(1, "held");  // the value it has: nothing
        prefs->saveInt(2, "held");
        prefs->saveBool(true, "held");  // another type is another value
        // The stored true reads as 1 and wins over the default, so nothing changes and nothing is
        // announced.
        EXPECT_EQ(prefs->registerInt(5, "held"), 1);
        prefs->registerInt(5, "fresh");
        plist::Dict defaults;
        // fresh already holds 5, so the 9 is dropped silently; a and b are absent, so they are
        // stored and announced in this order.
        defaults.set("fresh", 9);
        defaults.set("a", 3);
        defaults.set("b", 4);
        prefs->registerObjects(defaults);
        prefs->removeObject("a");
        // Removing a key that is not there changes nothing and is not announced.
        prefs->removeObject("absent");
        prefs->removeObserver(id);
        prefs->saveInt(7, "held");

        // held=1 is the bool true read as an integer. There is no held=7, because the observer was
        // removed before that save.
        EXPECT_EQ(heard, (std::vector<std::string>{"held=2", "held=1", "fresh=5", "a=3", "b=4", "a=-"}));
    }
}

}  // namespace
}  // namespace bv
