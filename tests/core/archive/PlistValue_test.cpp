/*
 * Checks how a Value reads as another kind and how a Dict orders, replaces and compares its
 * entries. The conversion test runs one table of values through the boolean, integer and double
 * accessors, so a new conversion rule needs only a new row with its three expected readings. The
 * Dict tests build their own dictionaries and share no state with the table or with one another.
 */
#include "core/archive/PlistValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bv::plist {
namespace {

struct ConversionCase {
    const char* what;
    Value value;
    bool b;
    std::int64_t i;
    double d;
};

// Numbers answer each other's accessors; strings holding numbers convert;
// everything else reads as zero / NO.
TEST(PlistValue, NumberConversions) {
    const std::int64_t maxI = std::numeric_limits<std::int64_t>::max();
    const ConversionCase cases[] = {
        {"true", Value(true), true, 1, 1.0},
        {"false", Value(false), false, 0, 0.0},
        {"integer", Value(-7), true, -7, -7.0},
        {"zero", Value(0), false, 0, 0.0},
        {"real truncates toward zero", Value(-2.75), true, -2, -2.75},
        {"small real is YES", Value(0.25), true, 0, 0.25},
        {"huge real saturates", Value(1e300), true, maxI, 1e300},
        {"NaN integer is 0", Value(std::nan("")), true, 0, std::nan("")},
        {"numeric string", Value(" 42"), true, 42, 42.0},
        {"real string", Value("3.5px"), true, 3, 3.5},
        {"negative string", Value("-12.5"), true, -12, -12.5},
        {"YES string", Value("YES"), true, 0, 0.0},
        {"leading zeros", Value("007"), true, 7, 7.0},
        {"zero string", Value("0"), false, 0, 0.0},
        {"overflowing string", Value("99999999999999999999"), true, maxI, 1e20},
        {"text", Value("abc"), false, 0, 0.0},
        {"data", Value(Data{1, 2}), false, 0, 0.0},
        {"array", Value(Array{Value(1)}), false, 0, 0.0},
        {"dictionary", Value(Dict{}), false, 0, 0.0},
        {"UID", Value(Uid{3}), false, 0, 0.0},
        {"date", Value(Date{5.0}), false, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.boolValue(), c.b);
        EXPECT_EQ(c.value.integerValue(), c.i);
        // NaN is unequal to itself, so the plain comparison below would fail on the NaN row even
        // when the reading is right.
        if (std::isnan(c.d)) {
            EXPECT_TRUE(std::isnan(c.value.doubleValue()));
        } else {
            EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.d);
        }
    }
    // An exact comparison is fair here: a float widened to double and narrowed again gives the
    // same float.
    EXPECT_EQ(Value(0.1f).floatValue(), 0.1f);
    // The minimum has no positive counterpart in 64 bits, so a reader that collects the digits
    // first and negates afterwards would overflow on it.
    EXPECT_EQ(Value("-9223372036854775808").integerValue(), std::numeric_limits<std::int64_t>::min());
}

TEST(PlistDict, KeepsInsertionOrderAndReplacesInPlace) {
    Dict d;
    d.set("b", 1);
    d.set("a", 2);
    d.set("c", 3);
    // Setting a key again keeps its slot, so the order stays b, a, c and the size stays 3.
    d.set("a", 20);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.entries()[0].first, "b");
    EXPECT_EQ(d.entries()[1].first, "a");
    EXPECT_EQ(d.find("a")->integerValue(), 20);
    EXPECT_TRUE(d.erase("b"));
    EXPECT_FALSE(d.erase("b"));
    // Erasing closes the gap: a moves from index 1 to index 0.
    EXPECT_EQ(d.entries()[0].first, "a");
    EXPECT_EQ(d.find("zzz"), nullptr);

    // A repeated key keeps its first position but takes its last value, so this list becomes x =
    // 3, y = 2.
    Dict merged = Dict::fromEntries({{"x", 1}, {"y", 2}, {"x", 3}});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged.entries()[0].first, "x");
    EXPECT_EQ(merged.find("x")->integerValue(), 3);
}

TEST(PlistDict, EqualityIgnoresOrderButNotValues) {
    Dict a, b, c;
    a.set("x", 1);
    a.set("y", "s");
    b.set("y", "s");
    b.set("x", 1);
    c.set("x", 1);
    c.set("y", "t");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(Value(1) == Value(1.0));  // an integer and a real are different values
}

}  // namespace
}  // namespace bv::plist
