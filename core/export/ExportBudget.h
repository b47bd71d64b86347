// The one budget of images in flight for every export run of a process: as
// many slots as cores, shared by all runs, so that two runs at once use the
// cores between them instead of each starting a thread per core. Each image's
// preparation holds a slot while it runs. The libvips threads of each image
// are the cores shared out among the images that the runs going want in
// flight (at least one each), handed to the image through the thread it is
// made on (setThreadImageConcurrency): nothing here changes libvips'
// concurrency for the whole process.
//
// Thread contract: any thread, any number of runs. acquire blocks until a
// slot is free (or the caller gives up); nothing else blocks. A Slot belongs
// to the thread that took it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace bv {

class ExportBudget {
public:
    explicit ExportBudget(int slots);
    ExportBudget(const ExportBudget&) = delete;
    ExportBudget& operator=(const ExportBudget&) = delete;

    // The process's budget: one slot per core this process may run on.
    static std::shared_ptr<ExportBudget> shared();

    // A run's wish for images in flight, for as long as it is held.
    class Demand {
    public:
        Demand() = default;
        Demand(Demand&& other) noexcept;
        Demand& operator=(Demand&& other) noexcept;
        ~Demand();

    private:
        friend class ExportBudget;
        Demand(ExportBudget* budget, int images) : budget_(budget), images_(images) {}
        void release();
        ExportBudget* budget_ = nullptr;
        int images_ = 0;
    };
    Demand demand(int images);

    // One image's work: while held, the calling thread's images get their
    // share of the cores. Empty when acquire gave up.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();
        explicit operator bool() const { return budget_ != nullptr; }

    private:
        friend class ExportBudget;
        Slot(ExportBudget* budget, int previousConcurrency)
            : budget_(budget), previousConcurrency_(previousConcurrency) {}
        void release();
        ExportBudget* budget_ = nullptr;
        int previousConcurrency_ = 0;
    };
    // Waits for a free slot; gives up, with an empty Slot, once `abandoned`
    // reads true (wake() makes waiters look again).
    Slot acquire(const std::atomic<bool>* abandoned = nullptr);
    void wake();

    int slots() const { return slots_; }
    int inUse() const;
    // The libvips threads of one image now: the slots shared out among the
    // images wished for, at least one.
    int coresPerImage() const;

private:
    const int slots_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int inUse_ = 0;
    int demand_ = 0;
};

}  // namespace bv
