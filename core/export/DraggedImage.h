// Pictures dragged in from other programs as image data (a picture dragged
// out of a web browser): the bytes are decoded by the loaders the importer
// accepts and kept as a TIFF file named "DraggedImage N.tiff", N the first
// free number, from which the picture is then exported like any other file.
// The pixels are written as they were decoded: their bands (alpha included),
// their depth and their embedded colour profile stay as they came.
//
// A name is claimed only by placing the complete file under it without
// replacing anything (TemporaryFile), so two drops at once never share a
// name and no reader ever sees half a file; nothing is left behind when the
// write fails.
//
// Thread contract: any thread; a DraggedImage belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <vips/vips8>

#include "core/util/Result.h"

namespace bv {

class DraggedImage {
public:
    // "DraggedImage 1.tiff", "DraggedImage 2.tiff", ...
    static std::string fileName(int number);

    // The bytes as an image, header read and nothing decoded yet. Error when
    // they are not an image of a format we read (or a larger one than we
    // decode): such a drop is refused.
    static Result<DraggedImage> open(std::span<const std::uint8_t> bytes);
    // A picture another part of the program has decoded already: rows of
    // interleaved samples, 8 or 16 bits each (16-bit ones in the machine's
    // byte order), 1 to 4 bands (grey, grey and alpha, RGB, RGB and alpha;
    // alpha not premultiplied), stride bytes from one row to the next, and
    // the colour profile that goes with them (empty: none). The samples are
    // copied. Error when the sizes do not add up.
    static Result<DraggedImage> fromPixels(int width, int height, int bands, int bitsPerSample,
                                           std::size_t stride, std::span<const std::uint8_t> samples,
                                           const std::string& iccProfile = {});

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    int bands() const { return image_.bands(); }

    // Decodes the picture and writes it as TIFF into folder under the first
    // free name; answers the file's full path. Error names the file and the
    // reason (a folder that cannot be written, a full disc, data that turns
    // out damaged while it is decoded).
    Result<std::string> writeInto(const std::string& folder) const;

private:
    DraggedImage(vips::VImage image, std::string loader, std::shared_ptr<VipsBlob> bytes)
        : image_(std::move(image)), loader_(std::move(loader)), bytes_(std::move(bytes)) {}
    // The bytes decoded again: a streaming decoder gives its pixels once.
    vips::VImage decoded() const;

    vips::VImage image_;
    // The loader and the bytes it reads from as it decodes; empty for
    // pixels, which the image holds itself.
    std::string loader_;
    std::shared_ptr<VipsBlob> bytes_;
};

}  // namespace bv
