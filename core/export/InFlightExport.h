// The order of an export run with images in flight: which images are handed
// to the pool (PreparePool) ahead of their turn and how far ahead, and the
// commit of each in list order on the run's worker, with whatever an earlier
// commit made stale prepared again at its turn.
//
// At most `jobs` images are prepared at once, and at most two per job are
// handed out and not yet committed (up to eight per job, 128 at most, while
// the images prepared so far average 2 MP or less). An image whose source an
// earlier image of the run writes or removes, or whose file changed after it
// was prepared, is prepared again at its turn; an entry listed twice waits
// for its turn. Images prepared beyond a cancellation are dropped unseen, and
// the run goes on only once no preparation is running any more.
//
// Thread contract: run() on the run's worker; the status calls, commits and
// path changes it makes stay on that thread, in list order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/export/DecodeGate.h"
#include "core/export/ExportBudget.h"
#include "core/export/ImageExporter.h"
#include "core/export/PreparePool.h"
#include "core/export/RunOwner.h"

namespace bv {

class InFlightExport {
public:
    // After each image, in list order; false: the run was cancelled.
    using Commit = std::function<bool(std::int32_t index, const ImageData& data)>;

    InFlightExport(RunOwner& owner, ImageExporter& exporter, std::optional<std::string> folder,
                   std::shared_ptr<DecodeGate> gate, std::shared_ptr<ExportBudget> budget)
        : owner_(owner),
          exporter_(exporter),
          folder_(std::move(folder)),
          gate_(std::move(gate)),
          budget_(std::move(budget)) {}

    // False when the run was cancelled; nothing when no pool thread could
    // be started (the caller exports one image after the other instead).
    std::optional<bool> run(const std::vector<std::int32_t>& plan, std::int32_t jobs, const Commit& commit);

private:
    ImageData commitOne(PrepareSlot& slot);

    RunOwner& owner_;
    ImageExporter& exporter_;
    const std::optional<std::string> folder_;
    const std::shared_ptr<DecodeGate> gate_;
    const std::shared_ptr<ExportBudget> budget_;
};

}  // namespace bv
