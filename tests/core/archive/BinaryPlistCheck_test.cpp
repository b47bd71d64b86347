// Binary property lists that libplist cannot read safely are refused before
// it sees them; valid ones pass.
#include "core/archive/BinaryPlistCheck.h"

#include <gtest/gtest.h>

#include "core/archive/PropertyList.h"
#include "tests/core/archive/BplistBuilder.h"

namespace bv::plist {
namespace {

TEST(BinaryPlistCheck, ReadsAHandBuiltBinaryList) {
    // The builder makes the hostile cases below; first show that it makes valid files.
    auto v = readBytes(Bplist{{arr({1, 2}), ascii("a"), integer(7)}}.build());
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, Value(Array{Value("a"), Value(7)}));
    EXPECT_TRUE(readBytes(chain(500).build()));
}

TEST(BinaryPlistCheck, RefusesHostileBinaryLists) {
    const Bplist ok{{arr({1}), integer(1)}};
    auto patched = [&](std::size_t trailerField, std::uint64_t value) {
        Data d = ok.build();
        Bplist::put(d, d.size() - 32 + trailerField, value);
        return d;
    };
    Bplist expanding;  // each array refers twice to the next: 2^60 nodes once expanded
    for (std::uint16_t i = 0; i < 60; ++i)
        expanding.objects.push_back(arr({std::uint16_t(i + 1), std::uint16_t(i + 1)}));
    expanding.objects.push_back(integer(1));
    Data badRefSize = ok.build();
    badRefSize[badRefSize.size() - 32 + 7] = 0;

    const std::pair<const char*, std::pair<Data, const char*>> cases[] = {
        {"array holding itself", {Bplist{{arr({0})}}.build(), "reference cycle"}},
        {"two arrays holding each other", {Bplist{{arr({1}), arr({0})}}.build(), "reference cycle"}},
        {"deep nesting", {chain(600).build(), "nested too deeply"}},
        {"exponential sharing", {expanding.build(), "too many objects"}},
        {"reference out of range", {Bplist{{arr({5})}}.build(), "reference out of range"}},
        {"dictionary key not a string",
         {Bplist{{Data{0xD1, 1, 1}, integer(1)}}.build(), "key is not a string"}},
        // libplist 2.2 aborts on an assertion for this one (found by the fuzzer).
        {"dictionary key holding a NUL",
         {Bplist{{Data{0xD1, 1, 2}, ascii(std::string("a\0b", 3)), integer(1)}}.build(), "key holds a NUL"}},
        {"object count beyond the file", {patched(8, 1ull << 40), "bad object count"}},
        {"top object out of range", {patched(16, 7), "top object out of range"}},
        {"offset table beyond the file", {patched(24, 1ull << 62), "offset table outside"}},
        {"bad reference size", {badRefSize, "bad trailer"}},
        {"array of 2^32 elements",
         {Bplist{{Data{0xAF, 0x13, 0, 0, 0, 1, 0, 0, 0, 0}}}.build(), "references outside"}},
        {"string longer than the file",
         {Bplist{{Data{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}}}.build(),
          "outside the file"}},
    };
    for (const auto& [what, c] : cases) {
        SCOPED_TRACE(what);
        auto v = readBytes(c.first);
        ASSERT_FALSE(v);
        EXPECT_NE(v.error().find(c.second), std::string::npos) << v.error();
    }
}

}  // namespace
}  // namespace bv::plist
