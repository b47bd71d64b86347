/*
 * Turns encoded bytes or raw samples into an image and writes it out as a numbered TIFF. Encoded
 * bytes are copied and kept with the name of their loader, so that each write can start a fresh
 * decode; raw samples are copied into a memory image that is used as it is. Writing streams the
 * TIFF through DescriptorStream into a temporary file, finishes that file, and only then looks for
 * a number it can be placed under.
 */
#include "core/export/DraggedImage.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/images/ImageFileTypes.h"
#include "core/render/PixelGrid.h"
#include "core/render/VipsRuntime.h"
#include "core/util/SafeWrite.h"

namespace bv {
namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// An empty folder gives the bare name, and a folder ending in a slash gets no second one.
std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The TIFF writer's way into the temporary file: libtiff reads back and seeks
// as it writes. The errno of a failed write is kept, so that a full disc is
// told apart from data the decoder gave up on.
struct DescriptorStream {
    int fd = -1;
    // Stays 0 until a system call fails; writeInto reads it after the save to choose its message.
    int error = 0;

    // write may take fewer bytes than offered, so the loop goes on from where it stopped until the
    // whole block is out.
    static gint64 onWrite(VipsTargetCustom*, const void* data, gint64 length, DescriptorStream* self) {
        const auto* p = static_cast<const char*>(data);
        gint64 done = 0;
        while (done < length) {
            ssize_t n = ::write(self->fd, p + done, std::size_t(length - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so EIO stands in; otherwise error could
                // stay 0 and the failure would pass for damaged picture data.
                self->error = n < 0 ? errno : EIO;
                return -1;
            }
            done += n;
        }
        return done;
    }
    static gint64 onRead(VipsTargetCustom*, void* buffer, gint64 length, DescriptorStream* self) {
        for (;;) {
            ssize_t n = ::read(self->fd, buffer, std::size_t(length));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) self->error = errno;
            // 0 at the end of the file is passed on as it is and is not an error.
            return n;
        }
    }
    static gint64 onSeek(VipsTargetCustom*, gint64 offset, int whence, DescriptorStream* self) {
        off_t at = ::lseek(self->fd, off_t(offset), whence);
        if (at < 0) self->error = errno;
        return at;
    }
};

// The first number whose name nothing in the folder has; placing the file
// still goes on from there when another drop took it meanwhile.
int firstFreeNumber(const std::string& folder) {
    struct stat st {};
    // lstat does not follow links, so a dangling link also counts as a taken name. With numbers 1
    // and 3 present the answer is 2.
    for (int n = 1; n < INT_MAX; ++n)
        if (::lstat(joined(folder, DraggedImage::fileName(n)).c_str(), &st) != 0 && errno == ENOENT) return n;
    return INT_MAX;
}

}  // namespace

std::string DraggedImage::fileName(int number) { return "DraggedImage " + std::to_string(number) + ".tiff"; }

Result<DraggedImage> DraggedImage::open(std::span<const std::uint8_t> bytes) {
    startVips();
    if (bytes.empty()) return Error{"the dragged data is empty"};
    // The loader finds the format from the content: a PNG offered under any
    // name is read as a PNG, and an SVG or a PDF is refused whatever it says.
    void* copy = g_try_malloc(bytes.size());
    // g_try_malloc returns null when memory runs out, where g_malloc would end the program.
    if (copy == nullptr) return Error{"the dragged data is too large"};
    // The image goes on reading these bytes after open has returned, so it needs a copy that does
    // not depend on the caller's span.
    std::memcpy(copy, bytes.data(), bytes.size());
    VipsBlob* blob = vips_blob_new(
        [](void* data, void*) {
            g_free(data);
            return 0;
        },
        copy, bytes.size());
    // From here the blob, and the copy inside it, are freed on every early return. Copies of the
    // DraggedImage share the one blob.
    std::shared_ptr<VipsBlob> owned(blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });

    VipsWork work;
    const char* found = vips_foreign_find_load_buffer(copy, bytes.size());
    if (found == nullptr || !isAcceptedLoader(found))
        return Error{"the dragged data is not an image that can be read"};
    // The finder answers with a class name, while VImage::call in decoded() takes the operation's
    // nickname.
    const char* loader = vips_nickname_find(g_type_from_name(found));
    if (loader == nullptr) return Error{"the dragged data is not an image that can be read"};
    try {
        // Built with an empty image first, because decoded() needs loader_ and bytes_ in place.
        DraggedImage opened(vips::VImage(), loader, std::move(owned));
        opened.image_ = opened.decoded();
        // The size comes from the header, so an oversized picture is refused before its pixels are
        // decoded.
        if (!fitsPixelLimits(opened.width(), opened.height()))
            return Error{"the dragged picture is " + std::to_string(opened.width()) + " x " +
                         std::to_string(opened.height()) + " pixels, more than is read"};
        return opened;
    } catch (const vips::VError&) {
        return Error{"the dragged data is not an image that can be read"};
    }
}

Result<DraggedImage> DraggedImage::fromPixels(int width, int height, int bands, int bitsPerSample,
                                              std::size_t stride, std::span<const std::uint8_t> samples,
                                              const std::string& iccProfile) {
    startVips();
    // These checks come first: the row size and the height - 1 below rely on positive, bounded
    // values.
    if (width < 1 || height < 1 || bands < 1 || bands > 4 || (bitsPerSample != 8 && bitsPerSample != 16) ||
        !fitsPixelLimits(width, height))
        return Error{"the dragged picture has no size that can be read"};
    const std::size_t row = std::size_t(width) * std::size_t(bands) * std::size_t(bitsPerSample / 8);
    // The last row may lack its padding. Ten RGB pixels of 8 bits make a row of 30; with stride 32
    // and height 3, 94 bytes suffice: (94 - 30) / 32 = 2, while 93 gives 1 and is refused. The
    // first two tests keep the subtraction from wrapping and the divisor above 0, and dividing
    // avoids a product that could overflow.
    if (stride < row || stride > samples.size() || (samples.size() - row) / stride < std::size_t(height - 1))
        return Error{"the dragged picture's pixels are incomplete"};
    const bool wide = bitsPerSample == 16;
    const VipsInterpretation interpretation =
        bands <= 2 ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                   : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    VipsImage* out = vips_image_new_memory();
    vips_image_init_fields(out, width, height, bands, wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE, interpretation, 1.0, 1.0);
    // Allocates the pixel memory that the row copies below write into.
    if (vips_image_write_prepare(out) != 0) {
        g_object_unref(out);
        return Error{"the dragged picture is too large"};
    }
    // Copied row by row, since the source's stride may include padding that is not part of the
    // picture.
    for (int y = 0; y < height; ++y)
        std::memcpy(VIPS_IMAGE_ADDR(out, 0, y), samples.data() + stride * std::size_t(y), row);
    // The VImage takes over the reference, so out needs no unref from here on.
    vips::VImage image(out);
    if (!iccProfile.empty())
        vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, iccProfile.data(), iccProfile.size());
    // The null blob is what tells decoded() to hand back image_ itself.
    return DraggedImage(std::move(image), {}, nullptr);
}

vips::VImage DraggedImage::decoded() const {
    if (!bytes_) return image_;
    vips::VImage image;
    // Reads the header now and the pixels as they are asked for, top to bottom. With fail_on set
    // to error, damaged data fails the save instead of yielding a partly filled picture.
    vips::VImage::call(loader_.c_str(), vips::VImage::option()
                                            ->set("buffer", bytes_.get())
                                            ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                            ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                            ->set("out", &image));
    return image;
}

Result<std::string> DraggedImage::writeInto(const std::string& folder) const {
    int number = firstFreeNumber(folder);
    // Captures number by reference, so a message names the file being tried at that moment.
    auto failed = [&](const std::string& why) {
        return Error{quoted(joined(folder, fileName(number))) + " could not be written: " + why};
    };

    auto file = TemporaryFile::create(folder);
    if (!file) return failed(file.error());
    {
        VipsWork work;
        vips::VImage image;
        try {
            image = decoded();
        } catch (const vips::VError&) {
            return failed("the dragged picture's data is damaged");
        }
        // Declared in the same block as the target, whose handlers hold its address, so it
        // outlives the save.
        DescriptorStream stream;
        stream.fd = file->descriptor();
        VipsTargetCustom* custom = vips_target_custom_new();
        if (custom == nullptr) return failed("the TIFF writer could not be started");
        g_signal_connect(custom, "write", G_CALLBACK(DescriptorStream::onWrite), &stream);
        g_signal_connect(custom, "read", G_CALLBACK(DescriptorStream::onRead), &stream);
        g_signal_connect(custom, "seek", G_CALLBACK(DescriptorStream::onSeek), &stream);
        VipsTarget* target = VIPS_TARGET(custom);
        // Not stripped: the colour profile goes with the pixels. LZW, as
        // every TIFF reader has it; alpha stays an extra, unassociated band.
        int status = vips_tiffsave_target(image.get_image(), target, "compression",
                                          VIPS_FOREIGN_TIFF_COMPRESSION_LZW, nullptr);
        // Ending the target flushes what is still buffered, so a full disc may show only here.
        if (status == 0 && vips_target_end(target) != 0) status = -1;
        g_object_unref(target);
        // Checked ahead of status, since a failed write makes the save fail too and would be
        // reported as damaged data.
        if (stream.error != 0) return failed(std::strerror(stream.error));
        if (status != 0) return failed("the dragged picture's data is damaged");
    }
    if (auto finished = file->finish(); !finished) return failed(finished.error());

    // Any answer but Done moves on to the next number: if 4 was free at the lookup but has been
    // taken since, 5 is tried with the same finished file, without encoding again.
    for (; number < INT_MAX; ++number) {
        const std::string target = joined(folder, fileName(number));
        auto placed = file->placeWithoutReplacing(target);
        if (!placed) return failed(placed.error());
        if (*placed == TemporaryFile::Placed::Done) return target;
    }
    return failed("every name is taken");
}

}  // namespace bv
