/*
 * Counts images in flight against a fixed number of slots and divides those slots, as threads,
 * among the images wanted. A run's Demand raises the divisor; acquire then gives each image a
 * Slot, setting the thread's concurrency from the demand at that moment until release restores the
 * old value. Both handles keep a plain pointer, so the budget must outlive them.
 */
#include "core/export/ExportBudget.h"

#include <algorithm>
#include <utility>

#include "core/export/HKExport.h"
#include "core/render/VipsRuntime.h"

namespace bv {

ExportBudget::ExportBudget(int slots) : slots_(std::max(1, slots)) {}

std::shared_ptr<ExportBudget> ExportBudget::shared() {
    static const auto budget = std::make_shared<ExportBudget>(defaultExportJobs());
    return budget;
}

ExportBudget::Demand ExportBudget::demand(int images) {
    images = std::max(1, images);
    std::lock_guard lock(mutex_);
    demand_ += images;
    return Demand(this, images);
}

ExportBudget::Demand::Demand(Demand&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), images_(other.images_) {}

ExportBudget::Demand& ExportBudget::Demand::operator=(Demand&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        images_ = other.images_;
    }
    return *this;
}

ExportBudget::Demand::~Demand() { release(); }

void ExportBudget::Demand::release() {
    if (!budget_) return;
    std::lock_guard lock(budget_->mutex_);
    budget_->demand_ -= images_;
    budget_ = nullptr;
}

int ExportBudget::coresPerImage() const {
    std::lock_guard lock(mutex_);
    // The clamp keeps the divisor from 1 to slots_: with 8 slots, a demand of 0 gives 8, 3 gives 2
    // and 20 gives 1.
    return std::max(1, slots_ / std::clamp(demand_, 1, slots_));
}

int ExportBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

ExportBudget::Slot ExportBudget::acquire(const std::atomic<bool>* abandoned) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inUse_ < slots_ || (abandoned && abandoned->load()); });
        // A free slot is taken even if abandoned reads true.
        if (inUse_ >= slots_) return Slot();
        ++inUse_;
    }
    const int previous = threadImageConcurrency();
    // coresPerImage locks mutex_ itself, so the lock above must have ended by here.
    setThreadImageConcurrency(coresPerImage());
    return Slot(this, previous);
}

// Set the flag before calling. Passing through the mutex keeps the notification from falling
// between a waiter's check and its sleep, where it would be lost.
void ExportBudget::wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

ExportBudget::Slot::Slot(Slot&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), previousConcurrency_(other.previousConcurrency_) {}

ExportBudget::Slot& ExportBudget::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        previousConcurrency_ = other.previousConcurrency_;
    }
    return *this;
}

ExportBudget::Slot::~Slot() { release(); }

void ExportBudget::Slot::release() {
    if (!budget_) return;
    setThreadImageConcurrency(previousConcurrency_);
    {
        std::lock_guard lock(budget_->mutex_);
        --budget_->inUse_;
    }
    budget_->changed_.notify_all();
    budget_ = nullptr;
}

}  // namespace bv
