// What an export run hands each image to, and the records it makes of
// images that never reached it. The real exporter wraps the pipeline of the
// back end that "engine" selects (PipelineExporter); tests put their own in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/export/HKExportImage.h"
#include "core/images/BVImage.h"
#include "core/images/ImageData.h"
#include "core/owner/HKOwner.h"

namespace bv {

// An exporter that prepares ahead splits each image in two: prepare (decode,
// scale, watermark, encode) may run on any thread, for several images at once,
// and must leave no trace (no file, no alert, no owner call); commit runs on
// the run's worker, in list order, and does the rest. exportBVImage is both in
// one step on the worker.
class ImageExporter {
public:
    // What prepare produced for one image, handed back to commit.
    class Prepared {
    public:
        virtual ~Prepared() = default;
        // The memory it holds while it waits for its turn (the encoded file).
        virtual std::size_t heldBytes() const { return 0; }
        // The pixels of its source or its output, whichever is larger.
        virtual double pixels() const { return 0; }
    };

    virtual ~ImageExporter() = default;
    virtual ImageData exportBVImage(const std::shared_ptr<BVImage>& image,
                                    const std::optional<std::string>& path, std::int32_t number) = 0;

    virtual bool preparesAhead() const { return false; }
    virtual std::unique_ptr<Prepared> prepare(const std::shared_ptr<BVImage>& image,
                                              const std::optional<std::string>& path, std::int32_t number) {
        return nullptr;
    }
    virtual ImageData commit(std::unique_ptr<Prepared> prepared, const std::shared_ptr<BVImage>& image,
                             const std::optional<std::string>& path, std::int32_t number) {
        return exportBVImage(image, path, number);
    }
};

// Builds the exporter for one run, on the worker thread, with the run's owner
// (the snapshot that forwards to the real owner).
using PipelineFactory = std::function<std::unique_ptr<ImageExporter>(std::int32_t engine, HKOwner& owner,
                                                                     PipelineEnvironment environment)>;

// What an image went through: its source or its output, whichever is larger.
double imagePixels(const ImageData& data);

// The record of an image that failed before or outside the pipeline (it
// threw), naming its source and the reason.
ImageData failedRecord(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& folder,
                       std::int32_t index, const std::string& why);

}  // namespace bv
