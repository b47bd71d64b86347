// The search behind the file-size limit, on made-up encoders whose file sizes
// are known: what it finds and how many encodes it takes.
#include "core/export/QualitySearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace bv {
namespace {

// An encoder whose file at quality q has size(q) bytes; it counts its calls.
struct FakeEncoder {
    std::function<std::size_t(int)> size;
    std::set<int> asked;
    Result<plist::Data> operator()(int q) {
        asked.insert(q);
        return plist::Data(size(q), std::uint8_t(q));
    }
};

TEST(QualitySearch, HighestQualityThatFits) {
    struct Case {
        const char* name;
        int highest;
        std::int64_t limit;
        int quality;
        bool fits;
    } cases[] = {
        {"fits at once", 80, 100000, 80, true},    {"fits exactly", 80, 2600, 80, true},
        {"in between", 100, 1234, 11, true},       {"just above the lowest", 100, 1020, 1, true},
        {"lowest too large", 100, 1000, 1, false}, {"asked for 1 only", 1, 10, 1, false},
        {"out of range", 300, 1234, 11, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEncoder fake{[](int q) { return std::size_t(1000 + 20 * q); }, {}};
        auto r = searchQuality(c.highest, c.limit, std::ref(fake));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->quality, c.quality);
        EXPECT_EQ(r->fits, c.fits);
        EXPECT_EQ(r->bytes.size(), std::size_t(1000 + 20 * r->quality));
        EXPECT_EQ(r->bytes.front(), std::uint8_t(r->quality));  // the file of that quality
        EXPECT_EQ(r->encodes, int(fake.asked.size()));          // none encoded twice
        EXPECT_LE(r->encodes, 14);
    }
}

// Real encoders' sizes wobble; the file handed back always fits when any
// tried did, and the quality above it, when tried, did not.
// Sizes that grow about exponentially with the quality, as encoders' do:
// the exact answer, in fewer encodes than bisection's seven or eight.
TEST(QualitySearch, FollowsTheSizesTrend) {
    int total = 0, most = 0, n = 0;
    for (std::int64_t limit = 2000; limit < 100000; limit = limit * 5 / 4) {
        FakeEncoder fake{[](int q) { return std::size_t(1500.0 * std::exp(q / 25.0) + 7 * (q % 3)); }, {}};
        auto r = searchQuality(100, limit, std::ref(fake));
        ASSERT_TRUE(r.ok());
        int best = 0;
        for (int q = 1; q <= 100; ++q)
            if (std::int64_t(fake.size(q)) <= limit) best = q;
        ASSERT_GT(best, 0);
        EXPECT_EQ(r->quality, best) << limit;
        EXPECT_TRUE(r->fits);
        total += r->encodes;
        most = std::max(most, r->encodes);
        ++n;
    }
    EXPECT_LT(double(total) / n, 6.0);
    EXPECT_LE(most, 9);
}

TEST(QualitySearch, SizesThatDoNotFallSteadily) {
    FakeEncoder fake{[](int q) { return std::size_t(1000 + 20 * q + (q % 7 == 0 ? 300 : 0)); }, {}};
    auto r = searchQuality(100, 2000, std::ref(fake));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->fits);
    EXPECT_LE(r->bytes.size(), 2000u);
    if (fake.asked.count(r->quality + 1)) EXPECT_GT(fake.size(r->quality + 1), 2000u);
}

TEST(QualitySearch, AnEncoderErrorEndsTheSearch) {
    int calls = 0;
    auto r = searchQuality(90, 10, [&](int q) -> Result<plist::Data> {
        if (++calls == 2) return Error{"the encoder failed"};
        return plist::Data(std::size_t(100 + q), 0);
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the encoder failed");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace bv
