/*
 * Checks how an image record derives its file type code from its path, and which of its values
 * follow when that path changes. The first test runs a table of paths through the constructor, the
 * second changes one record in place. The paths are plain strings, and no files are made for them.
 */
#include "core/images/BVImage.h"

#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

TEST(BVImage, FileTypeFromExtensionInAnyCaseAndByItsOtherNames) {
    struct Case {
        const char* path;
        std::int32_t code;
    };
    const Case cases[] = {
        {"/p/photo.JPEG", kFileTypeJPEG},
        {"/p/photo.jpg", kFileTypeJPEG},
        {"/p/photo.Jpeg", kFileTypeJPEG},
        {"/p/scan.TIF", kFileTypeTIFF},
        {"/p/scan.tiff", kFileTypeTIFF},
        {"/p/logo.Png", kFileTypePNG},
        {"/p/anim.GIF", kFileTypeGIF},
        {"/p/image.bmp", kFileTypeOther},
        {"/p/README", kFileTypeOther},
        {"/p/photo.jpe", kFileTypeJPEG},
        {"/p/photo.JFIF", kFileTypeJPEG},
        {"/p/camera.Mpo", kFileTypeJPEG},
        {"/p/photo.jfi", kFileTypeJPEG},
        // Only the last component has an extension; a trailing dot gives none.
        {"/p/shots.jpg/raw", kFileTypeOther},
        {"/p/photo.", kFileTypeOther},
        {"/p/archive.png.zip", kFileTypeOther},
    };
    // The last extension alone decides: archive.png.zip is judged by zip and gets kFileTypeOther,
    // although png stands in its name.
    for (const Case& c : cases) {
        BVImage image(c.path, "rel", "name");
        EXPECT_EQ(image.fileType(), c.code) << c.path;
    }
}

TEST(BVImage, SettingThePathMovesTypeAndBrowserIdentityAlong) {
    BVImage image("/in/beach.jpg", "Holiday/beach", "beach.jpg");
    EXPECT_EQ(image.fileType(), kFileTypeJPEG);
    EXPECT_EQ(image.imageUID(), "/in/beach.jpg");
    EXPECT_EQ(image.imageTitle(), "beach.jpg");
    EXPECT_EQ(image.imageSubtitle(), "Holiday/beach");

    // The pipeline points the record at the PNG it just wrote.
    image.setPath("/out/Export_001.png");
    EXPECT_EQ(image.fileType(), kFileTypePNG);
    EXPECT_EQ(image.imageUID(), "/out/Export_001.png");
    EXPECT_EQ(image.imageRepresentation(), "/out/Export_001.png");
    // The relative path stays as given at construction. It does not derive from the path, so it
    // still names the source after the record points at the output.
    EXPECT_EQ(image.relPath(), "Holiday/beach");

    // A path with an unknown extension resets an earlier code.
    image.setFileType(kFileTypeGIF);
    image.setPath("/out/picture.webp");
    EXPECT_EQ(image.fileType(), kFileTypeOther);
}

}  // namespace
}  // namespace bv
