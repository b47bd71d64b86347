// Starting libvips once per process, its thread pool for batches with several
// images in flight, and the per-thread clean-up after a job.
#pragma once

#include <string>

namespace bv {

// Safe to call from any thread, any number of times; the first call starts
// libvips. The operation cache is off: batch work gains nothing from it, and a
// source replaced under the same name (an original overwritten by its export)
// must never come back from the cache. The first call also tunes the
// allocator for batches (tuneAllocatorForBatches), so programs call it early,
// before they start threads of their own.
void startVips();

// glibc's malloc gives every thread that contends for memory an arena of its
// own and keeps what each arena freed; with many images in flight, each on
// other threads, the resident set then grows far beyond what the images in
// flight use. Two arenas hold it to the images in flight. A MALLOC_ARENA_MAX
// or GLIBC_TUNABLES given in the environment wins. Called by startVips.
void tuneAllocatorForBatches();

// Hands the free pages the allocator holds back to the system. Call it now
// and then in a batch (every ReturnFreedMemory::kEvery images): between the
// calls, the arenas keep the largest mix of buffers the images in flight ever
// needed at once, and the resident set creeps up with the length of the batch.
// A call costs about a millisecond of the calling thread.
void returnFreedMemory();

// Counts the images a run has finished and returns freed memory after every
// kEvery of them. For one thread.
class ReturnFreedMemory {
public:
    static constexpr int kEvery = 16;
    void imageDone() {
        if (++done_ % kEvery == 0) returnFreedMemory();
    }

private:
    int done_ = 0;
};

// The message libvips left for the failure just caught, then a clean buffer.
std::string takeVipsError(const std::string& fallback = {});

// Frees the calling thread's libvips buffers (after each image of a batch).
void releaseVipsThreadState();

// Worker threads of libvips per image for a run keeping `imagesInFlight`
// images in flight: the cores shared out among them, at least one. Process
// wide, so a run sets it before its workers start; a VIPS_CONCURRENCY given in
// the environment wins.
void setVipsConcurrencyForJobs(int imagesInFlight);

// What setVipsConcurrencyForJobs sets for `imagesInFlight` on `cores` cores.
int vipsConcurrencyFor(int imagesInFlight, int cores);

// Held for the length of one worker task that calls into libvips (or for the
// life of a worker thread): on leaving, the thread's error message and its
// libvips buffers are let go, as each task must leave nothing behind.
class VipsThreadScope {
public:
    VipsThreadScope();
    ~VipsThreadScope();
    VipsThreadScope(const VipsThreadScope&) = delete;
    VipsThreadScope& operator=(const VipsThreadScope&) = delete;
};

// Whether libvips' warnings (log domain "VIPS": damaged files it read
// anyway, unknown metadata) reach stderr; they do until this is called. Any
// thread, at any time; the filter is installed by the first call.
void setLibraryWarningsShown(bool shown);

}  // namespace bv
