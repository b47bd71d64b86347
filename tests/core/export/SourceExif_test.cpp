// A source's EXIF block, read from its header alone.
#include "core/export/SourceExif.h"

#include <gtest/gtest.h>

#include "core/render/VipsRuntime.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

// The two files differ in the strip option alone: with it off the saver keeps the metadata, the
// orientation among it, and with it on there is no block left to find.
TEST(SourceExif, ReadsTheExifBlockWithoutDecoding) {
    startVips();
    fs::path dir = test::tempDir("exif");
    vips::VImage im = solid(8, 8, {1, 2, 3});
    im.set("orientation", 3);
    save(im, dir / "with.jpg", vips::VImage::option()->set("strip", false));
    save(im, dir / "without.jpg", vips::VImage::option()->set("strip", true));
    EXPECT_TRUE(readExifBlock((dir / "with.jpg").string()).has_value());
    EXPECT_FALSE(readExifBlock((dir / "without.jpg").string()).has_value());
    // A path that does not exist gives an empty optional too, so has_value() alone cannot tell it
    // from a file without the block.
    EXPECT_FALSE(readExifBlock((dir / "nothing-here.jpg").string()).has_value());
}

}  // namespace
}  // namespace bv
