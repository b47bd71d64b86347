// The yes-or-no words of the command line: the same set wherever one is read.
#include "core/util/BoolWords.h"

#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

TEST(BoolWords, AcceptsExactlyTheKnownWords) {
    const struct {
        std::string text;
        std::optional<bool> expected;
    } cases[] = {
        {"true", true},      {"yes", true},          {"on", true},          {"1", true},
        {"false", false},    {"no", false},          {"off", false},        {"0", false},
        {"", std::nullopt},  {"True", std::nullopt}, {"YES", std::nullopt}, {" on", std::nullopt},
        {"2", std::nullopt}, {"01", std::nullopt},   {"y", std::nullopt},   {"truee", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseBoolWord(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace bv
