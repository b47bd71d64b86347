// Admits decodes into flight by the memory their estimates say they hold, so
// that everything a process decodes at once stays under a ceiling: images in
// flight are bounded by their size, not only by their count.
//
// An export holds a DecodeAdmission around each image it prepares; the
// loader, once it has read the header and estimated the decode, calls
// admitDecode, which waits until the image fits beside the others in flight.
// What the image was admitted with is let go when its admission ends. A
// decode larger than the ceiling is admitted once nothing else is in flight:
// it runs alone. Decoding outside any admission (a preview, a thumbnail) is
// not held back.
//
// Thread contract: a gate is shared by any number of threads and runs;
// acquire blocks, the rest does not. Waiters are admitted in the order they
// came, so a large decode is not overtaken for ever by small ones. An
// admission belongs to the thread that made it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace bv {

class DecodeGate {
public:
    explicit DecodeGate(std::uint64_t ceiling);
    DecodeGate(const DecodeGate&) = delete;
    DecodeGate& operator=(const DecodeGate&) = delete;

    // The process's gate, with kDecodeCeiling: what every export shares.
    static std::shared_ptr<DecodeGate> shared();

    // Waits until `bytes` fit beside what is in flight (or nothing is in
    // flight) and every earlier waiter is in; false, with nothing taken, when
    // `abandoned` reads true first (wake() makes waiters look again). A
    // caller must hold nothing of the gate while it waits.
    bool acquire(std::uint64_t bytes, const std::atomic<bool>* abandoned = nullptr);
    void release(std::uint64_t bytes);
    void wake();

    std::uint64_t ceiling() const { return ceiling_; }
    std::uint64_t inFlight() const;
    std::size_t waiting() const;

private:
    const std::uint64_t ceiling_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t inFlight_ = 0;
    std::list<std::uint64_t> waiting_;  // one ticket per waiter, in arrival order
    std::uint64_t nextTicket_ = 0;
};

// One image's decodes on the calling thread, from construction to
// destruction. Nests: the innermost admission is the one admitDecode uses.
class DecodeAdmission {
public:
    // No gate: decodes go ahead unchecked. `abandoned`: a flag that, once
    // true, lets a waiting admitDecode give up (call the gate's wake()).
    explicit DecodeAdmission(std::shared_ptr<DecodeGate> gate, const std::atomic<bool>* abandoned = nullptr);
    ~DecodeAdmission();
    DecodeAdmission(const DecodeAdmission&) = delete;
    DecodeAdmission& operator=(const DecodeAdmission&) = delete;

    std::uint64_t held() const { return held_; }

private:
    friend bool admitDecode(std::uint64_t bytes);
    std::shared_ptr<DecodeGate> gate_;
    const std::atomic<bool>* abandoned_;
    std::uint64_t held_ = 0;
    DecodeAdmission* outer_;
};

// Waits until a decode of `bytes` may start within the calling thread's
// admission; the admission then holds the largest decode it was asked for.
// True at once without an admission; false when the admission was abandoned.
bool admitDecode(std::uint64_t bytes);

}  // namespace bv
