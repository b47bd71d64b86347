// The names planned for a whole list: each position takes the first of its
// candidates that no earlier position took, as one run into an empty folder
// would, and a name planned for one position is reserved against the others.
#include <gtest/gtest.h>

#include "core/export/NamePlan.h"

namespace bv {
namespace {

using Name = HKLocation::OutputName;

TEST(NamePlan, EachPositionTakesTheFirstNameNoEarlierOneTook) {
    const struct {
        const char* what;
        std::vector<Name> names;
        std::vector<std::string> planned;
    } cases[] = {
        {"equal names are numbered in list order",
         {{"/o/beach", "jpg"}, {"/o/beach", "jpg"}, {"/o/beach", "jpg"}},
         {"/o/beach.jpg", "/o/beach 1.jpg", "/o/beach 2.jpg"}},
        {"a name that is another's numbered one",
         {{"/o/a 1", "png"}, {"/o/a", "png"}, {"/o/a", "png"}},
         {"/o/a 1.png", "/o/a.png", "/o/a 2.png"}},
        {"other folders and extensions do not clash",
         {{"/o/x/a", "jpg"}, {"/o/y/a", "jpg"}, {"/o/x/a", "png"}, {"/o/x/./a", "jpg"}},
         {"/o/x/a.jpg", "/o/y/a.jpg", "/o/x/a.png", "/o/x/./a 1.jpg"}},
        {"no extension", {{"/o/a", ""}, {"/o/a", ""}}, {"/o/a", "/o/a 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NamePlan plan(c.names);
        ASSERT_EQ(plan.size(), c.planned.size());
        for (std::size_t i = 0; i < c.planned.size(); ++i) {
            const auto position = static_cast<std::int32_t>(i);
            ASSERT_NE(plan.pathFor(position), nullptr);
            EXPECT_EQ(*plan.pathFor(position), c.planned[i]);
            EXPECT_FALSE(plan.reservedForOther(c.planned[i], position));
            EXPECT_TRUE(plan.reservedForOther(c.planned[i], position + 1));
        }
        EXPECT_EQ(plan.pathFor(-1), nullptr);
        EXPECT_EQ(plan.pathFor(static_cast<std::int32_t>(c.planned.size())), nullptr);
    }
}

}  // namespace
}  // namespace bv
