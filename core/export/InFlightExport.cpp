#include "core/export/InFlightExport.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/export/HKExport.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/HKLocation.h"
#include "core/util/Log.h"

namespace bv {

namespace {

// Encoded files waiting for their turn beyond one per thread: past this, no
// image further ahead is started until commits have made room.
constexpr std::size_t kHeldBytesAhead = std::size_t{256} << 20;

// Beyond two images per thread, up to this many per thread may be handed out
// while the images prepared so far are small (kSmallPixels on average, source
// or output) and their files, at that average, would hold no more than
// kHeldBytesReach: with small images of mixed sizes, one slow image at the
// head of the list then does not leave the other threads idle, while a batch
// of photographs keeps the window (and the memory) it had.
constexpr std::size_t kReachPerJob = 8;
// Each image waiting holds its output's open temporary file: however many
// jobs, no more than this many (or two per job) wait.
constexpr std::size_t kReachMost = 128;
constexpr double kSmallPixels = 2e6;
constexpr std::size_t kHeldBytesReach = std::size_t{16} << 20;

std::string comparablePath(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

}  // namespace

ImageData InFlightExport::commitOne(PrepareSlot& slot) {
    const auto& folder = folder_;
    const bool again = !slot.ahead || slot.stale || sourceChangedSince(slot.source, slot.stamp);
    // Preparing at its turn, here or within the commit, decodes on the worker.
    DecodeAdmission admission(gate_);
    VipsThreadScope scope;
    try {
        if (again) {
            // At its turn, after every earlier image: what a run of one image
            // at a time would read.
            slot.prepared.reset();
            std::unique_ptr<ImageExporter::Prepared> prepared;
            {
                ExportBudget::Slot seat = budget_->acquire();
                prepared = exporter_.prepare(slot.image, folder, slot.index);
            }
            return exporter_.commit(std::move(prepared), slot.image, folder, slot.index);
        }
        if (slot.error) {
            ImageData data = failedRecord(slot.image, folder, slot.index, *slot.error);
            logLine(data.message);
            return data;
        }
        return exporter_.commit(std::move(slot.prepared), slot.image, folder, slot.index);
    } catch (const std::exception& e) {
        ImageData data = failedRecord(slot.image, folder, slot.index, e.what());
        logLine(data.message);
        return data;
    } catch (...) {
        ImageData data = failedRecord(slot.image, folder, slot.index, "unknown error");
        logLine(data.message);
        return data;
    }
}

std::optional<bool> InFlightExport::run(const std::vector<std::int32_t>& plan, std::int32_t jobs,
                                        const Commit& commit) {
    RunOwner& owner = owner_;
    const auto& images = owner.images();
    const auto count = static_cast<std::int32_t>(images.size());
    // `jobs` images are prepared at once; as many again may wait, prepared,
    // for their turn, so that threads done early go on with later images.
    const std::size_t threads = std::min(static_cast<std::size_t>(jobs), plan.size());
    const std::size_t window = std::min(2 * static_cast<std::size_t>(jobs), plan.size());
    const std::size_t reach =
        std::min({kReachPerJob * static_cast<std::size_t>(jobs), plan.size(), std::max(window, kReachMost)});
    PreparePool pool(exporter_, folder_, gate_, budget_);
    if (pool.start(threads) == 0) return std::nullopt;

    auto location = owner.exportLocation();
    auto locationOptions = location ? location->options() : nullptr;
    const bool removing = locationOptions && locationOptions->removeOriginal();

    // The slots handed out and not yet committed, in list order; at most
    // `window` of them, the one being committed included, and beyond one per
    // thread only while the files waiting stay small; up to `reach` of them
    // while they are smaller still.
    std::deque<std::shared_ptr<PrepareSlot>> pending;
    std::size_t next = 0;
    auto refill = [&] {
        std::vector<std::shared_ptr<PrepareSlot>> handedIn;
        while (pending.size() < reach && next < plan.size()) {
            if (pending.size() >= threads) {
                const auto held = pool.held(pending);
                if (held.bytes > kHeldBytesAhead) break;
                if (pending.size() >= window &&
                    (held.prepared == 0 || held.pixels / double(held.prepared) > kSmallPixels ||
                     held.bytes / held.prepared * (pending.size() + 1) > kHeldBytesReach))
                    break;
            }
            auto slot = std::make_shared<PrepareSlot>();
            slot->index = plan[next++];
            slot->image = images[static_cast<std::size_t>(slot->index)];
            slot->source = slot->image ? slot->image->path() : std::string();
            if (!slot->source.empty()) slot->comparable = comparablePath(slot->source);
            if (auto stamp = SourceStamp::of(slot->source))
                slot->cost = static_cast<std::uint64_t>(stamp->size);
            // An entry listed twice waits for its turn: the earlier commit
            // changes the very object (its path) that preparing would read.
            slot->ahead = slot->image && std::none_of(pending.begin(), pending.end(),
                                                      [&](const auto& p) { return p->image == slot->image; });
            if (slot->ahead) handedIn.push_back(slot);
            pending.push_back(std::move(slot));
        }
        pool.submit(std::move(handedIn), next == plan.size());
    };

    ReturnFreedMemory memory;
    refill();
    while (!pending.empty()) {
        std::shared_ptr<PrepareSlot> slot = std::move(pending.front());
        pending.pop_front();
        owner.setStatusText(exportingStatusText(slot->index, count));
        if (slot->ahead) pool.waitFor(*slot);
        const std::string before = slot->image ? slot->image->path() : std::string();
        ImageData data = commitOne(*slot);
        owner.passOnPath(static_cast<std::size_t>(slot->index), before);
        memory.imageDone(imagePixels(data));

        // A later source that this image has just written or removed was read
        // too early.
        std::vector<std::string> touched;
        if (data.newPath) touched.push_back(comparablePath(*data.newPath));
        if (removing && !slot->source.empty()) touched.push_back(slot->comparable);
        if (!touched.empty()) {
            for (auto& later : pending) {
                if (!later->source.empty() &&
                    std::find(touched.begin(), touched.end(), later->comparable) != touched.end())
                    later->stale = true;
            }
        }
        const std::int32_t index = slot->index;
        slot.reset();
        if (!commit(index, data)) {
            // Whatever was prepared beyond the cancellation goes unseen; the
            // run ends once no preparation is under way.
            pool.stop();
            pending.clear();
            return false;
        }
        refill();
    }
    pool.stop();
    return true;
}

}  // namespace bv
