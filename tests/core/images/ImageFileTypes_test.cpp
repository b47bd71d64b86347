#include "core/images/ImageFileTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace bv {
namespace {

TEST(ImageFileTypes, EverydayFormatsInBothCasesComparedExactly) {
    for (const char* ext : {"jpg", "JPG", "jpeg", "JPEG", "png", "PNG", "tif", "TIFF", "gif", "GIF"}) {
        EXPECT_TRUE(isImageFileType(ext)) << ext;
    }
    for (const char* ext : {"Jpg", "jPG", ".jpg", "", "txt", "csv", "mat", "vips", "v", "pdf", "svg"}) {
        EXPECT_FALSE(isImageFileType(ext)) << ext;
    }
}

TEST(ImageFileTypes, EveryEntryHasItsOtherCaseAndNoDot) {
    const auto& types = imageFileTypes();
    ASSERT_FALSE(types.empty());
    const std::set<std::string> all(types.begin(), types.end());
    EXPECT_EQ(all.size(), types.size()) << "duplicates";
    for (const std::string& t : types) {
        EXPECT_EQ(t.find('.'), std::string::npos) << t;
        std::string lower = t, upper = t;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        EXPECT_TRUE(t == lower || t == upper) << t;
        EXPECT_TRUE(all.count(lower) && all.count(upper)) << t;
    }
}

}  // namespace
}  // namespace bv
