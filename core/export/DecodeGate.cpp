/*
 * Keeps a first-come queue of tickets and a byte total under one mutex. A DecodeAdmission makes
 * itself the thread's current one. admitDecode finds it there and calls acquire, and the
 * destructor gives the bytes back and restores the outer admission.
 */
#include "core/export/DecodeGate.h"

#include <algorithm>

#include "core/export/DecodeEstimate.h"

namespace bv {

namespace {

thread_local DecodeAdmission* current = nullptr;

}  // namespace

DecodeGate::DecodeGate(std::uint64_t ceiling) : ceiling_(ceiling) {}

std::shared_ptr<DecodeGate> DecodeGate::shared() {
    static const auto gate = std::make_shared<DecodeGate>(kDecodeCeiling);
    return gate;
}

bool DecodeGate::acquire(std::uint64_t bytes, const std::atomic<bool>* abandoned) {
    if (bytes == 0) return true;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    auto gaveUp = [&] { return abandoned && abandoned->load(); };
    // Beside the others, or alone.
    auto fits = [&] { return inFlight_ + bytes <= ceiling_ || inFlight_ == 0; };
    changed_.wait(lock, [&] { return gaveUp() || (waiting_.front() == ticket && fits()); });
    // The ticket goes whether the wait ended in admission or in giving up: left at the front, it
    // would block everyone behind it.
    waiting_.remove(ticket);
    const bool admitted = !gaveUp();
    if (admitted) inFlight_ += bytes;
    // The next in line may fit now, or be the first.
    changed_.notify_all();
    return admitted;
}

void DecodeGate::release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // Clamped so that the unsigned total stops at 0 instead of wrapping: releasing 5 with 3 in
        // flight leaves 0.
        inFlight_ -= std::min(bytes, inFlight_);
    }
    changed_.notify_all();
}

// Waiters test their flag under the mutex. Passing through it ensures that a flag set beforehand
// is either seen by that test or followed by a notification that reaches the sleeping waiter.
void DecodeGate::wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

std::uint64_t DecodeGate::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

std::size_t DecodeGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

DecodeAdmission::DecodeAdmission(std::shared_ptr<DecodeGate> gate, const std::atomic<bool>* abandoned)
    : gate_(std::move(gate)), abandoned_(abandoned), outer_(current) {
    current = this;
}

DecodeAdmission::~DecodeAdmission() {
    if (gate_ && held_ > 0) gate_->release(held_);
    current = outer_;
}

bool admitDecode(std::uint64_t bytes) {
    DecodeAdmission* admission = current;
    if (!admission || !admission->gate_ || bytes <= admission->held_) return true;
    // A larger decode of the same image (it was read again) lines up anew,
    // holding nothing meanwhile: no waiter ever holds what another waits for.
    if (admission->held_ > 0) {
        admission->gate_->release(admission->held_);
        // Cleared before acquire, which may fail: the destructor would otherwise release these
        // bytes twice.
        admission->held_ = 0;
    }
    if (!admission->gate_->acquire(bytes, admission->abandoned_)) return false;
    admission->held_ = bytes;
    return true;
}

}  // namespace bv
