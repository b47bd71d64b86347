// XML property lists beyond what libplist's reader bounds are refused before
// it sees them.
#include "core/archive/XmlPlistCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/archive/PropertyList.h"

namespace bv::plist {
namespace {

Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }

TEST(XmlPlistCheck, RefusesHostileXml) {
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deep += "<array>";  // libplist 2.2 itself overflows its stack on this
    for (int i = 0; i < 100000; ++i) deep += "</array>";
    deep += "</plist>";
    // The keys all differ and the XML is well formed, so only the number of entries can be the
    // reason for refusing it.
    std::string wide = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    for (int i = 0; i < 70000; ++i) wide += "<key>k" + std::to_string(i) + "</key><true/>";
    wide += "</dict></plist>";
    // The last row passes its length, 49 bytes, because a string built from the bare literal would
    // stop at the NUL and lose what the row is about.
    const std::pair<std::string, const char*> cases[] = {
        {deep, "nested too deeply"},
        {wide, "too many dictionary entries"},
        {"<?xml version=\"1.0\"?><plist><!-- never closed", "unterminated"},
        {std::string("<plist><dict><key>a\0b</key><true/></dict></plist>", 49), "NUL byte"},
    };
    for (const auto& [bytes, expected] : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto v = readBytes(bytesOf(bytes));
        ASSERT_FALSE(v);
        EXPECT_NE(v.error().find(expected), std::string::npos) << v.error();
        // A correct refusal that comes late is still a failure: the two seconds cover the copy
        // made by bytesOf, the check and the building of the error.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

}  // namespace
}  // namespace bv::plist
