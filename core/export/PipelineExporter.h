// The image pipeline (HKExportImage::createForEngine) behind the
// ImageExporter interface: the real exporter of every run.
//
// Thread contract: prepare may run on several threads at once (each with an
// image of its own); exportBVImage and commit run on the run's worker.
#pragma once

#include <memory>

#include "core/export/ImageExporter.h"

namespace bv {

class PipelineExporter final : public ImageExporter {
public:
    explicit PipelineExporter(std::unique_ptr<HKExportImage> pipeline) : pipeline_(std::move(pipeline)) {}
    ImageData exportBVImage(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& path,
                            std::int32_t number) override {
        return pipeline_->exportBVImage(image, path, number);
    }
    bool preparesAhead() const override { return true; }
    std::unique_ptr<Prepared> prepare(const std::shared_ptr<BVImage>& image,
                                      const std::optional<std::string>& path, std::int32_t number) override {
        auto held = std::make_unique<Held>();
        held->image = pipeline_->prepareBVImage(image, path, number);
        return held;
    }
    ImageData commit(std::unique_ptr<Prepared> prepared, const std::shared_ptr<BVImage>& image,
                     const std::optional<std::string>& path, std::int32_t number) override {
        auto* held = dynamic_cast<Held*>(prepared.get());
        if (!held) return pipeline_->exportBVImage(image, path, number);
        return pipeline_->commitPrepared(std::move(held->image));
    }

private:
    struct Held final : Prepared {
        PreparedImage image;
        // The encoded file waits on disc, not in memory.
        std::size_t heldBytes() const override { return 0; }
        double pixels() const override { return imagePixels(image.data); }
    };
    std::unique_ptr<HKExportImage> pipeline_;
};

// The factory of runs that have none of their own.
PipelineFactory defaultPipelineFactory();

}  // namespace bv
