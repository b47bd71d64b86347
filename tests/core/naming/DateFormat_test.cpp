/*
 * Checks how a moment becomes text, both through formatDate directly and through HKDate and
 * HKTime, which read a replaceable clock. The fixture sets that clock and LC_ALL before a test and
 * undoes both afterwards, since they outlive the fixture object. The locale tests then switch
 * LC_ALL in their own bodies to see translated names, their conversion to UTF-8 and the fallback
 * to English.
 */
#include "core/naming/DateFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/naming/HKToken.h"
#include "tests/support/TestEnv.h"

#include "tests/support/Sanitizers.h"

namespace bv {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// A moment given in local time, so the cases hold in any time zone.
system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second,
                                   int millis) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from zero, so February 2008 is stored as 108 and
    // 1.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date; a
    // fixed 0 would move summer moments by an hour in some zones.
    tm.tm_isdst = -1;
    // The converted time has whole seconds, so the milliseconds are added afterwards.
    return system_clock::from_time_t(std::mktime(&tm)) + milliseconds(millis);
}

class FixedClock : public ::testing::Test {
protected:
    void SetUp() override {
        // LC_ALL outranks LANG and the single LC_ variables, so the developer's own language
        // cannot change the expected names.
        setenv("LC_ALL", "C.UTF-8", 1);
        // Tuesday, 5 February 2008, 09:07:03.045
        at(localTime(2008, 2, 5, 9, 7, 3, 45));
    }
    void TearDown() override {
        setTokenClock(nullptr);
        unsetenv("LC_ALL");
    }
    // The lambda holds a copy of the moment, so time stands still until the next call. A test may
    // call this again to move the clock.
    void at(system_clock::time_point t) {
        setTokenClock([t] { return t; });
    }
};

TEST_F(FixedClock, DateTokensFollowTheTable) {
    struct Case {
        int type;
        const char* display;
        const char* text;
    };
    // Day 036 is the 31 days of January plus 5. Types 12 and -1 lie outside the table and still
    // make a usable token, with the general label "Date" and empty text.
    const Case cases[] = {
        {0, "Day (1-31)", "5"},
        {1, "Day (01-31)", "05"},
        {2, "Day", "Tuesday"},
        {3, "Day Abr.", "Tue"},
        {4, "Day (001-366)", "036"},
        {5, "Month (01-12)", "02"},
        {6, "Month Abr", "Feb"},
        {7, "Month", "February"},
        {8, "Year (08)", "08"},
        {9, "Year (2008)", "2008"},
        {12, "Date", ""},
        {-1, "Date", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        HKDate token(c.type);
        EXPECT_EQ(token.displayName(), c.display);
        // An empty record will do, because the text comes from the clock and not from the image.
        EXPECT_EQ(token.getNameWithImageData(ImageData{}), c.text);
        EXPECT_EQ(token.preview(), c.text);
    }
}

TEST_F(FixedClock, TimeTokensFollowTheTable) {
    struct Case {
        int type;
        const char* display;
        const char* text;
    };
    // At nine in the morning both hour types give "09", so this table cannot tell them apart; the
    // 13:30 and midnight rows of the next test separate the two formats.
    const Case cases[] = {
        {0, "Hour (12)", "09"},    {1, "Hour (24)", "09"}, {2, "Minutes", "07"}, {3, "Seconds", "03"},
        {4, "Miliseconds", "045"}, {5, "AM/PM", "AM"},     {12, "Time", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        HKTime token(c.type);
        EXPECT_EQ(token.displayName(), c.display);
        EXPECT_EQ(token.getNameWithImageData(ImageData{}), c.text);
    }
}

TEST_F(FixedClock, DayOfYearAndTwelveHourClockAtTheirEdges) {
    struct Case {
        system_clock::time_point t;
        const char* format;
        const char* text;
    };
    // Two specifiers differ from strftime: %F gives the milliseconds in three digits, not a date,
    // and %e gives a bare "1" without a leading space. Midnight is 12 AM but hour 00, and noon is
    // 12 PM. In the last row %d becomes "05", while %% and %q both stay as they are.
    const Case cases[] = {
        {localTime(2008, 2, 1, 12, 0, 0, 0), "%j", "032"},
        {localTime(2008, 12, 31, 12, 0, 0, 0), "%j", "366"},  // leap year
        {localTime(2009, 1, 1, 12, 0, 0, 0), "%j %e %y", "001 1 09"},
        {localTime(2008, 2, 5, 0, 30, 0, 0), "%I %p %H", "12 AM 00"},
        {localTime(2008, 2, 5, 12, 30, 0, 0), "%I %p", "12 PM"},
        {localTime(2008, 2, 5, 13, 30, 0, 0), "%I %p", "01 PM"},
        {localTime(2008, 2, 5, 23, 59, 59, 999), "%I:%M:%S.%F", "11:59:59.999"},
        {localTime(2008, 2, 5, 10, 0, 0, 0), "%F", "000"},
        {localTime(2008, 2, 5, 10, 0, 0, 0), "%d%%%q", "05%%q"},  // unknown specifiers stay as written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The names are passed in, so these rows do not depend on LC_ALL.
        EXPECT_EQ(formatDate(c.format, c.t, englishTimeNames()), c.text);
    }
}

// German locales in both encodings: the installed ones, else, for as long as
// it lives, made from the locale sources (package "locales") into a folder
// that LOCPATH names.
class GermanLocales {
public:
    GermanLocales() {
        // Both encodings have to be present; if one is missing, both are built.
        if (timeNamesForLocale("de_DE.UTF-8") && timeNamesForLocale("de_DE.ISO-8859-1")) return;
        // Giving up leaves set_ false, and the test then uses whichever locale is installed or
        // skips.
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) return;
        const auto dir = test::tempDir("locale");
        for (const char* charset : {"UTF-8", "ISO-8859-1"}) {
            // Each folder is named exactly like its locale, because glibc looks for that name
            // below LOCPATH. The quotes keep a path with spaces in one piece.
            const std::string cmd = "localedef -i de_DE -f " + std::string(charset) + " '" +
                                    (dir / ("de_DE." + std::string(charset))).string() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) return;
        }
        // Reached only after both builds succeeded, so LOCPATH does not point at a half-filled
        // folder.
        setenv("LOCPATH", dir.c_str(), 1);
        set_ = true;
    }
    ~GermanLocales() {
        if (set_) unsetenv("LOCPATH");
    }
    // A copy would unset LOCPATH while the first object still relies on it.
    GermanLocales(const GermanLocales&) = delete;
    GermanLocales& operator=(const GermanLocales&) = delete;

private:
    bool set_ = false;
};

TEST_F(FixedClock, NamesComeFromTheUsersTimeLocale) {
    test::ScopedNoLeakCheck noLeakCheck;
    GermanLocales locales;
    // The Latin-1 locale shows that names reach file names as UTF-8.
    int tried = 0;
    for (const char* german : {"de_DE.UTF-8", "de_DE.ISO-8859-1"}) {
        if (!timeNamesForLocale(german)) continue;
        SCOPED_TRACE(german);
        ++tried;
        setenv("LC_ALL", german, 1);
        // Moves the clock back to February, because the round before left it in March.
        at(localTime(2008, 2, 5, 9, 7, 3, 45));
        EXPECT_EQ(HKDate(7).getNameWithImageData(ImageData{}), "Februar");
        EXPECT_EQ(HKDate(2).getNameWithImageData(ImageData{}), "Dienstag");
        // glibc's German has no AM/PM designator: the English one stands in.
        EXPECT_EQ(HKTime(5).getNameWithImageData(ImageData{}), "AM");
        at(localTime(2008, 3, 5, 9, 0, 0, 0));
        // The bytes C3 A4 are "ä" in UTF-8; Latin-1 has the single byte E4, which would show up
        // here if it were passed through unconverted.
        EXPECT_EQ(HKDate(7).getNameWithImageData(ImageData{}), "M\xc3\xa4rz");
    }
    // One installed encoding is enough for the test to count; it skips only when neither could be
    // loaded.
    if (tried == 0) GTEST_SKIP() << "no German locale is installed";
}

TEST_F(FixedClock, AMissingLocaleFallsBackToEnglish) {
    // The lookup itself reports the missing locale with an empty result, and the tokens below turn
    // that into English names.
    EXPECT_FALSE(timeNamesForLocale("xx_NOWHERE.UTF-8"));
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    EXPECT_EQ(HKDate(7).getNameWithImageData(ImageData{}), "February");
    EXPECT_EQ(HKTime(5).getNameWithImageData(ImageData{}), "AM");
}

}  // namespace
}  // namespace bv
