// The export command's small pieces: the progress line, the progress modes,
// pref.KEY=VALUE assignments, --shard and the lists of --files-from; and the
// command run in-process (an empty folder, paths from stdin or a file, bad
// sharding and job values).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/Cli.h"
#include "cli/ExportCommand.h"
#include "cli/FormatOptions.h"
#include "cli/Progress.h"
#include "core/export/HKExport.h"
#include "core/settings/HKFiletypeOptions.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/TestEnv.h"

namespace bv::cli {
namespace {

// Calls the option parsers directly on tables of accepted and refused values, then runs the whole
// command through run() with string streams in place of the terminal. The in-process runs are
// judged by three things together: the exit status, the text on the streams and the files below
// the output folder. Refused arguments must end in status 2 with nothing written, while a run that
// merely finds no images is a success. Tests that change an environment variable unset it at the
// end, since it would otherwise reach later tests in the same process.
TEST(Progress, BarShowsCountRateAndTimeLeft) {
    EXPECT_EQ(Progress::barLine(0, 4, 0.0, 8), "[>       ]  0/4");
    // 2 images in 1.0 s make 2.0 img/s, so the 2 that remain need 1 s. Half of the 8 cells are
    // filled, with the arrow head after them.
    EXPECT_EQ(Progress::barLine(2, 4, 1.0, 8), "[====>   ]  2/4  2.0 img/s  0:01 left");
    // A finished bar has no arrow head, and its time is the 2.0 s elapsed instead of the time
    // left.
    EXPECT_EQ(Progress::barLine(4, 4, 2.0, 8), "[========]  4/4  2.0 img/s  0:02");
    // 7200 images remain at 1 img/s, which is 7200 s; from an hour up the time gains an hours
    // field.
    EXPECT_EQ(Progress::barLine(1, 7201, 1.0, 4), "[>   ]  1/7201  1.0 img/s  2:00:00 left");
}

// The terminal flag decides only what "auto" means: a bar on a terminal, nothing elsewhere. A mode
// named outright holds whatever the output is, so "bar" without a terminal is still a bar.
TEST(Progress, ModesAndTheirOutput) {
    const struct {
        const char* text;
        bool tty;
        std::optional<ProgressMode> mode;
    } cases[] = {
        {"auto", true, ProgressMode::Bar},  {"auto", false, ProgressMode::None},
        {"bar", false, ProgressMode::Bar},  {"plain", true, ProgressMode::Plain},
        {"none", true, ProgressMode::None}, {"loud", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = parseProgressMode(c.text, c.tty);
        EXPECT_EQ(m.ok(), c.mode.has_value()) << c.text;
        if (m.ok() && c.mode) {
            EXPECT_EQ(m.value(), *c.mode) << c.text;
        }
    }
    std::ostringstream plain, none, bar;
    // Every mode gets the same calls, so the three texts differ by the mode alone.
    for (auto [mode, out] :
         {std::pair{ProgressMode::Plain, &plain}, {ProgressMode::None, &none}, {ProgressMode::Bar, &bar}}) {
        Progress p(mode, *out);
        p.begin(2);
        p.step("[1/2] a.jpg -> out/a.jpg");
        p.message("brevato-cli: b.jpg could not be read");
        // An empty step still counts an image but has no line to print: plain output shows nothing
        // for it, while the bar moves on to 2/2.
        p.step({});
        p.end();
    }
    EXPECT_EQ(plain.str(), "[1/2] a.jpg -> out/a.jpg\nbrevato-cli: b.jpg could not be read\n");
    // "none" silences the steps, not the messages, so a failed image is still reported.
    EXPECT_EQ(none.str(), "brevato-cli: b.jpg could not be read\n");
    // The message is printed on a cleared line and the bar drawn again after it.
    EXPECT_NE(bar.str().find("\r\033[Kbrevato-cli: b.jpg could not be read\n"), std::string::npos);
    EXPECT_NE(bar.str().find("2/2"), std::string::npos);
    // end() must leave the bar's line, or whatever is printed next would continue on it.
    EXPECT_EQ(bar.str().back(), '\n');
}

// The type is taken from the text: true and no become booleans, 1 an integer, 0.5 a real. "1.5.2"
// is not a number as a whole, so it stays a string instead of being cut to 1.5.
TEST(ExportCommand, PreferenceAssignmentsKeepTheirTypes) {
    auto prefs = Preferences::inMemory();
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "exportEXIF=true").ok());
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "warnForOverwrite=no").ok());
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "engine=1").ok());
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "zoom=0.5").ok());
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "note=1.5.2").ok());
    // The stored objects are dereferenced from here on, which is why the assignments above are
    // asserted and not just expected.
    EXPECT_EQ(*prefs->objectForKey("exportEXIF"), plist::Value(true));
    EXPECT_EQ(*prefs->objectForKey("warnForOverwrite"), plist::Value(false));
    EXPECT_EQ(*prefs->objectForKey("engine"), plist::Value(std::int64_t{1}));
    EXPECT_EQ(*prefs->objectForKey("zoom"), plist::Value(0.5));
    EXPECT_EQ(*prefs->objectForKey("note"), plist::Value("1.5.2"));
    // Refused are an empty key and, below, text without an equals sign.
    EXPECT_FALSE(applyPreferenceAssignment(*prefs, "=1").ok());
    EXPECT_FALSE(applyPreferenceAssignment(*prefs, "engine").ok());
}

// The status stays 0 because an empty selection is no error. The remark goes to stderr, so that
// stdout holds the JSON report for a program to read.
TEST(ExportCommand, AFolderWithoutImagesExportsNothingAndSaysSo) {
    const auto dir = test::tempDir("empty");
    test::writeAll(dir / "notes.txt", "x");
    std::istringstream in;
    std::ostringstream out, err;
    Streams io{in, out, err};
    const int status = run({"export", "--output", (dir / "out").string(), "--json", dir.string()}, io);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_NE(err.str().find("no images found"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("\"written\":0"), std::string::npos) << out.str();
}

// K counts from 0 and must stay below N, so 2/3 is the last shard of three and 3/3 is refused.
// Signs, blanks, missing parts and a third part are refused too, as is a count beyond 32 bits.
TEST(ExportCommand, ShardValues) {
    const struct {
        const char* text;
        std::optional<std::pair<int, int>> shard;
    } cases[] = {
        {"0/1", std::pair{0, 1}}, {"2/3", std::pair{2, 3}}, {"07/10", std::pair{7, 10}},
        {"3/3", std::nullopt},    {"1/0", std::nullopt},    {"-1/3", std::nullopt},
        {"1/-3", std::nullopt},   {"a/3", std::nullopt},    {"1/", std::nullopt},
        {"/3", std::nullopt},     {"1 /3", std::nullopt},   {"1/3/4", std::nullopt},
        {"3", std::nullopt},      {"", std::nullopt},       {"1/99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = parseShard(c.text);
        EXPECT_EQ(s.ok(), c.shard.has_value()) << c.text;
        if (s.ok() && c.shard) {
            EXPECT_EQ(s.value().index, c.shard->first) << c.text;
            EXPECT_EQ(s.value().count, c.shard->second) << c.text;
        }
        if (!s.ok()) {
            // The error has to show the expected form, not only say that the value is bad.
            EXPECT_NE(s.error().find("K/N"), std::string::npos) << c.text;
        }
    }
}

// Names match in any letter case but only as a whole: "web" is not taken for "webp".
TEST(ExportCommand, FormatNamesAndFileSizes) {
    const struct {
        const char* name;
        int code;  // -1: refused
    } formats[] = {{"jpeg", 0}, {"JPG", 0},  {"png", 1}, {"tif", 2},  {"gif", 3}, {"webp", 4},
                   {"AVIF", 5}, {"heic", 6}, {"jxl", 7}, {"bmp", -1}, {"", -1},   {"web", -1}};
    for (const auto& f : formats) {
        auto r = cli::fileTypeForFormatName(f.name);
        EXPECT_EQ(r.ok() ? r.value() : -1, f.code) << f.name;
    }
    // A bare k, M or G counts in 1024s and one followed by B in 1000s: 150k is 150 * 1024 =
    // 153600, 150kB is 150000. The limit is a signed 32-bit value: 1G fits, but 2G is 2147483648,
    // one more than the largest.
    const struct {
        const char* text;
        long long bytes;  // -1: refused
    } sizes[] = {{"150k", 153600}, {"150K", 153600},   {"150kB", 150000},
                 {"2M", 2097152},  {"2MB", 2000000},   {"1G", 1073741824},
                 {"4096", 4096},   {"10B", 10},        {"0", 0},
                 {"2G", -1},       {"2147483648", -1}, {"", -1},
                 {"k", -1},        {"1.5M", -1},       {"-1", -1},
                 {"12 k", -1},     {"3T", -1},         {"99999999999999999999", -1}};
    for (const auto& c : sizes) {
        auto r = cli::parseFileSize(c.text);
        EXPECT_EQ(r.ok() ? r.value() : -1, c.bytes) << c.text;
        if (!r.ok()) {
            EXPECT_NE(r.error().find("--max-file-size"), std::string::npos);
        }
    }
}

// A refused option leaves the settings as they were, even with a good one.
TEST(ExportCommand, FormatOptionsApplyTogetherOrNotAtAll) {
    auto ctx = SettingsContext{Preferences::inMemory(), Flavour::Application};
    HKFiletypeOptions o(ctx);
    // Conversion starts switched off, so the checks can tell whether applying the options has
    // switched it on.
    o.setConvertImage(false);
    cli::ExportArgs args;
    args.format = "avif";
    args.maxFileSize = "nope";
    // The format is good and only the size is bad, yet the file type stays 0. Both values
    // therefore have to be parsed before either is stored.
    EXPECT_FALSE(cli::applyFormatOptions(o, args).ok());
    EXPECT_EQ(o.fileType(), 0);
    EXPECT_FALSE(o.convertImage());
    // With the size corrected the same arguments pass: avif is code 5, and naming a format also
    // switches conversion on.
    args.maxFileSize = "150k";
    ASSERT_TRUE(cli::applyFormatOptions(o, args).ok());
    EXPECT_EQ(o.fileType(), 5);
    EXPECT_TRUE(o.convertImage());
    EXPECT_EQ(o.maxFileSize(), 153600);
}

// The line of blanks is skipped like the empty one, the carriage return of a Windows line end is
// dropped, and the last path counts without a newline. Blanks inside a path and a leading "./" are
// kept.
TEST(ExportCommand, PathListsKeepPathsAsGivenAndSkipBlankLines) {
    std::istringstream in("a.jpg\n\n   \nwith space .jpg\r\n./rel/b.png\n/abs/c.tif");
    EXPECT_EQ(readPathList(in),
              (std::vector<std::string>{"a.jpg", "with space .jpg", "./rel/b.png", "/abs/c.tif"}));
}

TEST(ExportCommand, PathsFromStdinOrAFileJoinThoseOnTheCommandLine) {
    const auto dir = test::tempDir("files-from");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) test::writeImage(dir / "src" / name, 64, 48);
    // a.jpg is left out of the list because it comes from the command line; the blank line between
    // the two paths must not become a third path.
    const std::string list =
        (dir / "src" / "b.jpg").string() + "\n\n" + (dir / "src" / "c.jpg").string() + "\n";
    test::writeAll(dir / "list.txt", list);
    struct Case {
        const char* name;
        std::string fromArgument;
        std::string stdinText;
        std::vector<std::string> written;
    };
    // "-" reads the list from stdin. An empty list there is no error: the path on the command line
    // is still exported.
    const Case cases[] = {
        {"stdin", "-", list, {"a.png", "b.png", "c.png"}},
        {"a file", (dir / "list.txt").string(), "", {"a.png", "b.png", "c.png"}},
        {"an empty stdin", "-", "", {"a.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case expects a.png alone, so no case may find the files of the one before it.
        const auto out = test::tempDir("files-from-out");
        std::istringstream in(c.stdinText);
        std::ostringstream stdoutText, err;
        Streams io{in, stdoutText, err};
        const int status =
            run({"export", "--output", out.string(), "--set", "filetype.FileType=1", "--files-from",
                 c.fromArgument, "--progress", "none", (dir / "src" / "a.jpg").string()},
                io);
        EXPECT_EQ(status, 0) << err.str();
        EXPECT_EQ(test::filesBelow(out), c.written);
    }
}

// The source folder holds a good image, so it is the bad option alone that keeps the output empty.
TEST(ExportCommand, BadShardsJobsOrListsExportNothing) {
    const auto dir = test::tempDir("bad-args");
    test::writeImage(dir / "src" / "a.jpg", 64, 48);
    const struct {
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {
        {{"--shard", "3/3"}, "--shard"}, {{"--shard", "x"}, "--shard"},
        {{"--shard", ""}, "--shard"},    {{"--jobs", "0"}, "--jobs"},
        {{"--jobs", "many"}, "--jobs"},  {{"--files-from", (dir / "no-such-list").string()}, "no-such-list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        // All cases share this folder, so a file written by one would make the later ones fail as
        // well.
        const auto out = dir / "out";
        std::istringstream in;
        std::ostringstream stdoutText, err;
        Streams io{in, stdoutText, err};
        std::vector<std::string> args{"export", "--output", out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back((dir / "src").string());
        EXPECT_EQ(run(args, io), 2);
        // The message must name the option at fault or, for a list that cannot be read, its path.
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        EXPECT_EQ(test::filesBelow(out), std::vector<std::string>{});
    }
}

// Position 9 counts although its line has no output path: the status and the index decide.
// Position 12 is lost with its broken line, so it is not taken as done.
TEST(ExportCommand, ALogToResumeCountsOnlyWrittenImagesAndPassesOverBrokenLines) {
    std::istringstream log(
        "{\"index\":0,\"status\":\"written\",\"output\":\"/o/a.jpg\"}\n"
        "{\"index\":3,\"status\":\"failed\",\"output\":null}\n"
        "{\"index\":null,\"status\":\"skipped\"}\n"
        "{\"index\":6,\"status\":\"skipped\"}\n"
        "{\"index\":9,\"status\":\"written\"}\n"
        "{\"summary\":{\"written\":2}}\n"
        "{\"index\":12,\"status\":\"writ");  // cut short by a kill
    EXPECT_EQ(writtenPositionsInLog(log), (std::set<std::int32_t>{0, 9}));
}

TEST(ExportCommand, JobsFollowTheCpusASlurmTaskWasGiven) {
    // The usual number of jobs is both the fallback and the ceiling: 99999 is cut down to it, and
    // 0, "x" and "2x" are ignored in its favour.
    const std::int32_t cores = defaultExportJobs();
    const struct {
        const char* value;
        std::int32_t jobs;
    } cases[] = {{nullptr, cores}, {"1", 1}, {"99999", cores}, {"0", cores}, {"x", cores}, {"2x", cores}};
    for (const auto& c : cases) {
        // The variable is changed between calls, so defaultCliJobs() has to read it each time and
        // not keep its first answer.
        if (c.value)
            ::setenv("SLURM_CPUS_PER_TASK", c.value, 1);
        else
            ::unsetenv("SLURM_CPUS_PER_TASK");
        EXPECT_EQ(defaultCliJobs(), c.jobs) << (c.value ? c.value : "unset");
    }
    ::unsetenv("SLURM_CPUS_PER_TASK");
}

}  // namespace
}  // namespace bv::cli
