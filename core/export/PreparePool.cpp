#include "core/export/PreparePool.h"

#include <algorithm>
#include <exception>

#include "core/render/VipsRuntime.h"

namespace bv {

void PreparePool::work() {
    for (;;) {
        std::shared_ptr<PrepareSlot> slot;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) break;
            auto take = queue_.begin();
            if (costliestFirst_)
                take = std::max_element(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) {
                    return a->cost < b->cost;  // the first of equals wins
                });
            slot = std::move(*take);
            queue_.erase(take);
        }
        // A slot of the process's budget first: other runs' images count.
        ExportBudget::Slot seat = budget_->acquire(&abandoned_);
        if (!seat) {
            std::lock_guard lock(mutex_);
            slot->error = "the run stopped";
            slot->done = true;
            continue;
        }
        // Stamped before reading: a change while it is read shows at commit.
        auto stamp = SourceStamp::of(slot->source);
        std::unique_ptr<ImageExporter::Prepared> prepared;
        std::optional<std::string> error;
        {
            // Each image leaves no libvips error or buffers behind on this thread.
            VipsThreadScope scope;
            DecodeAdmission admission(gate_, &abandoned_);
            try {
                prepared = exporter_.prepare(slot->image, folder_, slot->index);
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "unknown error";
            }
        }
        seat = ExportBudget::Slot();
        {
            std::lock_guard lock(mutex_);
            slot->stamp = stamp;
            slot->prepared = std::move(prepared);
            slot->error = std::move(error);
            slot->done = true;
        }
        changed_.notify_all();
    }
}

}  // namespace bv
