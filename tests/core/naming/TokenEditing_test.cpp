/*
 * Checks the functions behind editing a naming list: turning a menu title and tag into a new
 * token, appending it to the list, showing an example of the list, reading a typed number and
 * previewing a padded one. They work on plain values, so no window is needed here. An unknown menu
 * item yields no token, and adding it logs a line and leaves the list alone.
 */
#include "core/naming/TokenEditing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/support/LogCapture.h"

namespace bv {
namespace {

using test::LogCapture;

// What a token is, told by its chip and its archive class.
std::string describe(const HKTokenPtr& token) {
    // No token is an expected result for an unknown menu item, so it gets a text of its own and
    // hits and misses fit in one table.
    if (!token) return "none";
    return token->className() + ":" + token->displayName();
}

TEST(TokenForMenuItem, EveryTitleAndTag) {
    struct Case {
        const char* title;
        std::int32_t tag;
        const char* expected;
    };
    // The tag counts only for titles that appear twice: 0 means original size or day, 1 means new
    // size or month. Other titles ignore it, as tag 7 on "Original Name" and tag 3 on the 12-hour
    // title show.
    const Case cases[] = {
        {"Original Name", 7, "HKName:name"},
        {"Index number", 0, "HKNumber:index"},
        {"Width", 0, "HKOriginalWidth:Original Width"},
        {"Width", 1, "HKNewWidth:New Width"},
        {"Height", 0, "HKOriginalHeight:Original Height"},
        {"Height", 1, "HKNewHeight:New Height"},
        {"Hour 12-hour (01-12)", 3, "HKTime:Hour (12)"},
        {"Hour 24-hour (00-24)", 0, "HKTime:Hour (24)"},
        {"Minutes", 0, "HKTime:Minutes"},
        {"Seconds", 0, "HKTime:Seconds"},
        {"Miliseconds", 0, "HKTime:Miliseconds"},
        {"AM/PM", 0, "HKTime:AM/PM"},
        {"As Number (1-31)", 0, "HKDate:Day (1-31)"},
        {"As Number (01-31)", 0, "HKDate:Day (01-31)"},
        {"Full Name", 0, "HKDate:Day"},
        {"Full Name", 1, "HKDate:Month"},
        {"Abbreviated Name", 0, "HKDate:Day Abr."},
        {"Abbreviated Name", 1, "HKDate:Month Abr"},
        {"Decimal number (001-366)", 0, "HKDate:Day (001-366)"},
        {"As Number (01-12)", 0, "HKDate:Month (01-12)"},
        {"Without Century (08)", 0, "HKDate:Year (08)"},
        {"With Century (2008)", 0, "HKDate:Year (2008)"},
        // The paired titles know only tags 0 and 1; titles match exactly.
        {"Height", 2, "none"},
        {"Full Name", -1, "none"},
        {"width", 0, "none"},
        {"Original Name ", 0, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(tokenForMenuItem(c.title, c.tag)), c.expected) << c.title << " tag " << c.tag;
}

TEST(TokenForMenuItem, NewNumberHasOneDigit) {
    auto number = std::dynamic_pointer_cast<HKNumber>(tokenForMenuItem("Index number", 0));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->startingNumber(), 1);
    // The number in the default naming list has three digits, but one added from the menu has a
    // single digit and so shows "1", not "001".
    EXPECT_EQ(number->numberOfDigits(), 1);
    EXPECT_EQ(number->preview(), "1");
}

TEST(AddTokenForMenuItem, UnknownItemLogsAndLeavesTheList) {
    NamingElements elements{std::string("Trip_")};
    LogCapture log;
    EXPECT_FALSE(addTokenForMenuItem(elements, "Height", 2));
    EXPECT_EQ(elements.size(), 1u);
    // The message is compared letter by letter, spelling included, so rewording it breaks this
    // test.
    EXPECT_EQ(log.lines, std::vector<std::string>{"No knowed token :s Compability error?"});

    EXPECT_TRUE(addTokenForMenuItem(elements, "Original Name", 0));
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(describe(std::get<HKTokenPtr>(elements[1])), "HKName:name");
    // Still the one line from the failed attempt: a successful addition logs nothing.
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(ExampleOfElements, TextAndPreviewsInOrder) {
    EXPECT_EQ(exampleOfElements(defaultNamingElements(Flavour::Application)), "Example: Export_001");
    EXPECT_EQ(exampleOfElements({}), "Example: ");
    // Date type 12 is outside the table and previews as empty text, so nothing follows "1024" in
    // the example.
    NamingElements list{HKTokenPtr(std::make_shared<HKName>()), std::string("/x_"),
                        HKTokenPtr(std::make_shared<HKNewWidth>()), HKTokenPtr(std::make_shared<HKDate>(12))};
    // The example keeps the slash that a generated name turns into a dash.
    EXPECT_EQ(exampleOfElements(list), "Example: aName/x_1024");
    EXPECT_EQ(exampleTextOfElements(list), "aName/x_1024");
}

TEST(IntegerValueOfText, ReadsAsANumberField) {
    const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Leading spaces and one sign are accepted, then digits are read up to the first other
    // character: "40abc" gives 40 and "1 2" gives 1. Without digits the value is 0. Numbers beyond
    // 32 bits stop at the nearer end of the range instead of wrapping.
    const Case cases[] = {
        {"7", 7},
        {"  -3", -3},
        {"+12", 12},
        {"40abc", 40},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"1 2", 1},
        {"2147483647", kMax},
        {"99999999999999999999", kMax},
        {"-2147483648", kMin},
        {"-99999999999", kMin},
    };
    for (const Case& c : cases) EXPECT_EQ(integerValueOfText(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberWindowExample, PadsUpToFifteenZerosForShortTexts) {
    struct Case {
        // Wider than the 32-bit starting number of HKNumber, so the rows with 14 and 15 digits
        // fit.
        std::int64_t start;
        std::int32_t digits;
        const char* shown;
    };
    // The zeros are the digit count minus the text's length, at most fifteen, and only for texts
    // shorter than 15 characters. For 7 with 40 digits 39 are missing but 15 are added, which
    // makes 16 characters. The 14-character number gets 6 zeros to reach 20. HKNumber in the
    // application limits the whole width to 15 instead, so 7 with 16 digits is one zero longer
    // here than in the generated name.
    const Case cases[] = {
        {7, 4, "0007"},
        {7, 40, "0000000000000007"},  // fifteen zeros at most
        {7, 16, "0000000000000007"},
        {7, 15, "000000000000007"},
        {7, 1, "7"},
        {7, 0, "7"},
        {7, -3, "7"},
        {1234, 3, "1234"},                             // never cut
        {-5, 3, "0-5"},                                // zeros in front of the sign
        {12345678901234, 20, "00000012345678901234"},  // 14 characters: still padded
        {123456789012345, 20, "123456789012345"},      // 15 characters: none
    };
    for (const Case& c : cases)
        EXPECT_EQ(numberWindowExample(c.start, c.digits), c.shown) << c.start << " with " << c.digits;
}

}  // namespace
}  // namespace bv
