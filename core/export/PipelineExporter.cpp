/*
 * Builds a factory that wraps the pipeline created for an engine number in a PipelineExporter, or
 * answers null when none is created.
 */
#include "core/export/PipelineExporter.h"

#include <utility>

namespace bv {

PipelineFactory defaultPipelineFactory() {
    return [](std::int32_t engine, HKOwner& owner,
              PipelineEnvironment environment) -> std::unique_ptr<ImageExporter> {
        auto pipeline = HKExportImage::createForEngine(engine, owner, std::move(environment));
        if (!pipeline) return nullptr;
        return std::make_unique<PipelineExporter>(std::move(pipeline));
    };
}

}  // namespace bv
