// The fields of both forms, which crash logs belong to a program, how many
// go in one send, and which answers count as received.
#include "core/report/ReportForms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Checks the pieces a report is made of: the field lists of the feedback and crash forms, the
// system version, the choice and number of logs, and the reading of the server's answer. Most
// tests are tables of inputs and results, while the log tests use real files. Field lists are
// compared directly where order matters, and go through asMap where one value is looked up by key.
std::map<std::string, std::string> asMap(const FormFields& fields) { return {fields.begin(), fields.end()}; }

TEST(FeedbackFields, EmptyNameAndMailTakeNaAndThePlaceholder) {
    const FormFields f = feedbackFields({"", "", "Bug", "Hello"}, "Brevato", "1.2", "nobody@example.org");
    // The check is taken from the mail address after the placeholder has been filled in, hence
    // "example.org" although no mail was typed.
    const FormFields expected = {{"name", "n/a"},         {"mail", "nobody@example.org"}, {"mailCheck", "example.org"},
                                 {"type", "Bug"},         {"app", "Brevato (1.2)"},       {"message", "Hello"}};
    EXPECT_EQ(f, expected);
}

// The text ends at a second at sign: "a@b@c" gives "b", and "a@@c" gives nothing because the two
// signs touch.
TEST(FeedbackFields, MailCheckIsTheTextAfterTheFirstAt) {
    const std::pair<const char*, const char*> cases[] = {
        {"ann@example.org", "example.org"}, {"a@b@c", "b"}, {"a@@c", ""}, {"ann@", ""}, {"no-at-sign", ""}};
    for (const auto& [mail, check] : cases) EXPECT_EQ(mailCheck(mail), check) << mail;
    // The placeholder replaces only an empty mail. "ann" is kept although it has no at sign, so
    // the check is empty and not "q".
    EXPECT_EQ(asMap(feedbackFields({"Ann", "ann", "Bug", "x"}, "B", "1", "p@q"))["mailCheck"], "");
}

TEST(OsVersion, VersionIdOrElseThePrettyName) {
    // VERSION_ID wins even when PRETTY_NAME comes first in the text.
    EXPECT_EQ(osVersionFromRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n"), "12");
    EXPECT_EQ(osVersionFromRelease("NAME=Arch\nPRETTY_NAME=\"Arch Linux\"\nBUILD_ID=rolling"), "Arch Linux");
    // Single quotes keep backslashes as they are, and the doubled quote closes and reopens the
    // string, so it vanishes. Inside double quotes, as in the next case, a backslash escapes the
    // quote after it.
    EXPECT_EQ(osVersionFromRelease("PRETTY_NAME='It''s \\\"x\\\"'\n"), "Its \\\"x\\\"");
    EXPECT_EQ(osVersionFromRelease("PRETTY_NAME=\"say \\\"hi\\\"\"\n"), "say \"hi\"");
    EXPECT_EQ(osVersionFromRelease("# VERSION_ID=9\nNAME=x\n"), "");
}

TEST(ReportsToSend, TheLimitWhenItLiesBetweenOneAndTheCount) {
    // A limit outside 1 to the count means all of them: 0 of 3 sends 3, -1 of 4 sends 4, and 6 of
    // 5 sends 5.
    const struct {
        std::int64_t max;
        std::size_t count, sent;
    } cases[] = {{0, 3, 3}, {2, 5, 2}, {5, 5, 5}, {6, 5, 5}, {-1, 4, 4}, {1, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(reportsToSend(c.max, c.count), c.sent) << c.max << " of " << c.count;
}

TEST(AnswerIsOk, SpacesAndTabsAreTrimmedLineBreaksAreNot) {
    const std::pair<const char*, bool> cases[] = {{"ok", true},     {" ok\t", true},  {"\t ok  ", true},
                                                  {"ok\n", false},  {"\nok", false},  {"OK", false},
                                                  {"", false},      {"  ", false},    {"okay", false}};
    for (const auto& [answer, ok] : cases) EXPECT_EQ(answerIsOk(answer), ok) << '"' << answer << '"';
}

TEST(GetReports, EveryFileWhoseRelativePathBeginsWithTheName) {
    const fs::path dir = test::tempDir("logs");
    for (const char* name : {"Brevato_2026-01-02-030405_7.crash", "Brevato Droplet_2026-01-01-000000_9.crash",
                             "brevato_lower.crash", "Other_1.crash", "BrevatoX/inner.crash", "sub/Brevato_1.crash"})
        test::writeAll(dir / name, "log");
    // Both names begin correctly, yet neither is listed: one is a folder and the other a link,
    // even though it leads to a regular file.
    fs::create_directory(dir / "Brevato_folder");
    fs::create_symlink(dir / "Other_1.crash", dir / "Brevato_link.crash");

    // Sorted by the bytes of the path, where a space comes before "X" and "X" before an
    // underscore. "sub/Brevato_1.crash" is absent because its relative path begins with "sub".
    const std::vector<std::string> expected = {(dir / "Brevato Droplet_2026-01-01-000000_9.crash").string(),
                                               (dir / "BrevatoX/inner.crash").string(),
                                               (dir / "Brevato_2026-01-02-030405_7.crash").string()};
    EXPECT_EQ(getReports(dir.string(), "Brevato"), expected);
    EXPECT_TRUE(getReports((dir / "missing").string(), "Brevato").empty());
}

TEST(CrashReportFields, TheTableWithTheLogOrNotIncluded) {
    const fs::path log = test::tempDir("log") / "Brevato_1.crash";
    test::writeAll(log, "Signal: 11 (SIGSEGV)\n");
    CrashReportInput in{"Brevato", "0.1.0", "12", "ann@example.org", "it broke", true, 0};
    in.now = 1700000000;  // 2023-11-14 22:13:20 UTC
    const FormFields with = crashReportFields(in, log.string());
    // Fatal on a mismatch, since the loop below indexes all nine fields.
    ASSERT_EQ(with.size(), 9u);
    const std::vector<std::string> keys = {"type",     "application", "appVersion", "osVersion", "mailaddress",
                                           "comments", "time",        "date",       "rapport"};
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(with[i].first, keys[i]);
    auto m = asMap(with);
    EXPECT_EQ(m["type"], "HKCrashReporter");
    EXPECT_EQ(m["rapport"], "Signal: 11 (SIGSEGV)\n");
    // Only the shape of time and date is checked, so the test holds in any time zone. The date
    // ends with the year, which starts at index 6 of 10.
    EXPECT_EQ(m["time"].size(), 8u);
    EXPECT_EQ(m["time"][2], ':');
    EXPECT_EQ(m["date"].size(), 10u);
    EXPECT_EQ(m["date"].substr(6), "2023");

    // Leaving the log out by choice keeps the "rapport" field with a fixed text, and the path need
    // not exist.
    in.includeReport = false;
    EXPECT_EQ(asMap(crashReportFields(in, "/nonexistent"))["rapport"], "not included");

    // A log that is not UTF-8, or cannot be read, goes without its text.
    in.includeReport = true;
    test::writeAll(log, std::string("bad \xFF\xFE bytes"));
    // Eight fields instead of nine: here the field itself is dropped.
    EXPECT_EQ(crashReportFields(in, log.string()).size(), 8u);
    EXPECT_EQ(crashReportFields(in, "/nonexistent").size(), 8u);
}

}  // namespace
}  // namespace bv
