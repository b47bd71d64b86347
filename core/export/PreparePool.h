// The threads of one export run that prepare images ahead of their turn
// (ImageExporter::prepare), each image in a slot the run's worker then commits
// from. Every preparation holds a slot of the process's export budget and its
// decode's admission by the decode gate.
//
// Thread contract: constructed, fed (submit), read (waitFor, held) and
// stopped on the run's worker; the pool's threads fill the slots under its
// mutex. A slot's result fields are the worker's to read once done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/export/DecodeGate.h"
#include "core/export/ExportBudget.h"
#include "core/export/HKExportImage.h"
#include "core/export/ImageExporter.h"
#include "core/images/BVImage.h"
#include "core/util/Log.h"

namespace bv {

// One list position on its way through the pool.
struct PrepareSlot {
    std::int32_t index = 0;
    std::shared_ptr<BVImage> image;
    std::string source;      // the image's path when the slot was made
    std::string comparable;  // source as comparablePath gives it, worked out once
    bool ahead = false;      // given to the pool; else prepared at its turn
    std::uint64_t cost = 0;  // the source's size in bytes: what decoding it takes
    bool stale = false;      // an earlier commit wrote or removed the source
    // Written by the pool under its mutex, read by the worker once done.
    bool done = false;
    std::optional<SourceStamp> stamp;
    std::unique_ptr<ImageExporter::Prepared> prepared;
    std::optional<std::string> error;
};

// The threads that prepare images ahead of their turn, in the order handed
// in. Once the last image of the run has been handed in, each free thread
// takes the one that costs most instead (in list order among equals), so that
// a large image late in the list does not start last and end the run alone.
// Nothing of theirs reaches the owner: they only fill slots.
class PreparePool {
public:
    PreparePool(ImageExporter& exporter, std::optional<std::string> folder, std::shared_ptr<DecodeGate> gate,
                std::shared_ptr<ExportBudget> budget)
        : exporter_(exporter),
          folder_(std::move(folder)),
          gate_(std::move(gate)),
          budget_(std::move(budget)) {}
    ~PreparePool() { stop(); }
    PreparePool(const PreparePool&) = delete;
    PreparePool& operator=(const PreparePool&) = delete;

    // Starts up to `threads` threads; answers how many run.
    std::size_t start(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error& e) {
                logLine(std::string("The export runs with fewer threads: ") + e.what());
                break;
            }
        }
        return threads_.size();
    }

    // Hands in slots at once; `last`: they end the run's list.
    void submit(std::vector<std::shared_ptr<PrepareSlot>> slots, bool last) {
        {
            std::lock_guard lock(mutex_);
            for (auto& slot : slots) queue_.push_back(std::move(slot));
            if (last) costliestFirst_ = true;
        }
        changed_.notify_all();
    }

    void waitFor(const PrepareSlot& slot) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.done; });
    }

    // What the prepared slots among these hold, and how many are prepared.
    struct Held {
        std::size_t bytes = 0;
        std::size_t prepared = 0;
        double pixels = 0;
    };
    Held held(const std::deque<std::shared_ptr<PrepareSlot>>& slots) {
        std::lock_guard lock(mutex_);
        Held total;
        for (const auto& slot : slots) {
            if (!slot->done) continue;
            ++total.prepared;
            if (slot->prepared) {
                total.bytes += slot->prepared->heldBytes();
                total.pixels += slot->prepared->pixels();
            }
        }
        return total;
    }

    // Drops what is still queued and waits for the preparations under way;
    // those still waiting for their decode's admission give up.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        changed_.notify_all();
        abandoned_ = true;
        gate_->wake();
        budget_->wake();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

private:
    // Each thread: takes slots from the queue until stopped.
    void work();

    ImageExporter& exporter_;
    const std::optional<std::string> folder_;
    const std::shared_ptr<DecodeGate> gate_;
    const std::shared_ptr<ExportBudget> budget_;
    std::atomic<bool> abandoned_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<PrepareSlot>> queue_;
    bool stopping_ = false;
    bool costliestFirst_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace bv
