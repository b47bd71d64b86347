/*
 * Checks two filters for image input: one judges a file extension, the other the name of a libvips
 * loader class. The first two tests probe both with names to take and names to refuse, and the
 * last walks the extension list itself for duplicates, dots and missing case twins.
 */
#include "core/images/ImageFileTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace bv {
namespace {

TEST(ImageFileTypes, EverydayFormatsAndTheirOtherNamesInAnyCase) {
    for (const char* ext : {"jpg", "JPG", "Jpg", "jPEG", "jpe", "jfif", "JFIF", "mpo", "png", "PNG", "tif",
                            "Tiff", "gif", "GIF", "webp", "bmp", "Bmp"}) {
        EXPECT_TRUE(isImageFileType(ext)) << ext;
    }
    // An extension is passed without its dot, so ".jpg" fails although "jpg" passes. libvips can
    // be built to open svg, pdf, csv or fits too, so what the library can load does not decide the
    // answer.
    for (const char* ext : {".jpg", "", "txt", "csv", "mat", "vips", "v", "pdf", "svg", "Svg", "svgz", "pfm",
                            "hdr", "exr", "fits", "svs"}) {
        EXPECT_FALSE(isImageFileType(ext)) << ext;
    }
}

TEST(ImageFileTypes, OnlyTheLoadersOfFormatsWeReadAreAccepted) {
    for (const char* loader :
         {"VipsForeignLoadJpegSource", "VipsForeignLoadJpegFile", "VipsForeignLoadPngSource",
          "VipsForeignLoadTiffSource", "VipsForeignLoadNsgifSource", "VipsForeignLoadWebpSource",
          "VipsForeignLoadMagickBuffer"}) {
        EXPECT_TRUE(isAcceptedLoader(loader)) << loader;
    }
    // The JPEG saver is refused although JPEG is read, so finding a format's name inside the class
    // name is not enough.
    for (const char* loader :
         {"VipsForeignLoadSvgSource", "VipsForeignLoadPdfSource", "VipsForeignLoadMatrixSource",
          "VipsForeignLoadCsvSource", "VipsForeignLoadVipsSource", "VipsForeignLoadFitsSource",
          "VipsForeignLoadOpenslideSource", "VipsForeignLoadRadSource", "NoSuchLoader",
          "VipsForeignSaveJpegFile", ""}) {
        EXPECT_FALSE(isAcceptedLoader(loader)) << loader;
    }
    // A null name has to give false rather than be read as a string.
    EXPECT_FALSE(isAcceptedLoader(nullptr));
}

TEST(ImageFileTypes, EveryEntryHasItsOtherCaseAndNoDot) {
    const auto& types = imageFileTypes();
    ASSERT_FALSE(types.empty());
    // The set drops duplicates, which the size comparison then reveals, and it also serves the
    // lookups of the case twins below.
    const std::set<std::string> all(types.begin(), types.end());
    EXPECT_EQ(all.size(), types.size()) << "duplicates";
    for (const std::string& t : types) {
        EXPECT_EQ(t.find('.'), std::string::npos) << t;
        std::string lower = t, upper = t;
        // The lambda takes unsigned char because tolower is undefined for negative values, which a
        // plain char can hold.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        // Entries are wholly lower or wholly upper case: "jpg" needs "JPG" beside it, while "Jpg"
        // may not be listed even though isImageFileType accepts it.
        EXPECT_TRUE(t == lower || t == upper) << t;
        EXPECT_TRUE(all.count(lower) && all.count(upper)) << t;
    }
}

}  // namespace
}  // namespace bv
