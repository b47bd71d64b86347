// Starting libvips once per process with the process-wide tuning for batches,
// the libvips threads of each image, and the per-thread clean-up after a job.
#pragma once

#include <functional>
#include <string>

namespace bv {

// Safe to call from any thread, any number of times; the first call starts
// libvips. libvips' untrusted operations stay blocked except the loaders of
// formats we read (PNM, JPEG 2000, JPEG XL, and ImageMagick, which only ever
// gets the few formats ImageFileTypes lets through). The operation cache is
// off: batch work gains nothing from it, and a source replaced under the same
// name (an original overwritten by its export) must never come back from the
// cache. The first call also tunes the allocator for batches
// (tuneAllocatorForBatches) and sets libvips' own thread count for the whole
// process to one per image (unless VIPS_CONCURRENCY is given): an image that
// may use more says so itself (setThreadImageConcurrency). libvips' run-time
// compiled vector paths are on; their compiling and freeing, not safe for
// images made and dropped on several threads at once, run under one lock of
// ours (VipsRuntime.cpp). Programs call it
// once, early, before they start threads of their own; nothing changes these
// settings afterwards.
void startVips();

// glibc's malloc gives every thread that contends for memory an arena of its
// own and keeps what each arena freed; with many images in flight, each on
// other threads, the resident set then grows far beyond what the images in
// flight use. Four arenas hold it close to the images in flight; fewer make
// the threads of a batch of small images queue for them. A MALLOC_ARENA_MAX
// or GLIBC_TUNABLES given in the environment wins. Called by startVips.
void tuneAllocatorForBatches();

// Small images ask the allocator for memory many times more often per pixel
// than photographs do, and four arenas then keep a batch's threads waiting on
// each other; what each arena keeps is small beside them. Raises the limit to
// one arena per thread, once per process, unless the environment set one.
// glibc settles the number of arenas when a second thread first needs one, so
// this only counts before the process's threads allocate: a program calls it
// at its start, when the batch it was given begins with small files
// (tuneAllocatorForSources).
void widenAllocatorForSmallImages(int threads);

// For a program that stays open for hours (the window): buffers of 1 MiB and
// more are mapped on their own and given back as soon as they are freed,
// instead of glibc's moving threshold, which rises to 32 MiB after the first
// large decode and leaves the heap holding every decode's pages. Once per
// process, unless the environment set the threshold.
void keepLargeBuffersOutOfTheHeap();

// Hands the free pages the allocator holds back to the system. Call it now
// and then in a batch (see ReturnFreedMemory): between the calls, the arenas
// keep the largest mix of buffers the images in flight ever needed at once,
// and the resident set creeps up with the length of the batch. A call costs
// a millisecond or more of the calling thread, and holds up the threads that
// allocate meanwhile. Any thread. Does nothing in AddressSanitizer builds,
// where glibc's allocator holds none of the program's memory.
void returnFreedMemory();

// Counts the images a run has finished and returns freed memory once at
// least kEvery of them and kPixels pixels (each image's source or output,
// whichever is larger) have passed since the last time: every 16 photographs,
// while a batch of small images, which leaves little behind, is not held up
// every 16 of them. For one thread.
class ReturnFreedMemory {
public:
    static constexpr int kEvery = 16;
    static constexpr double kPixels = 64e6;
    void imageDone(double pixels) {
        ++done_;
        if (pixels > 0) pixels_ += pixels;
        if (done_ >= kEvery && pixels_ >= kPixels) {
            returnFreedMemory();
            done_ = 0;
            pixels_ = 0;
        }
    }

private:
    int done_ = 0;
    double pixels_ = 0;
};

// The message libvips left for the failure just caught, then a clean buffer.
// libvips keeps one error buffer for the whole process: only for a thread
// that knows nothing else calls libvips (start-up); anywhere else it may
// return, and clear, what another thread's failure left. See vipsErrorOf.
std::string takeVipsError(const std::string& fallback = {});

// Marks one thread's libvips work on one image (loading, scaling, encoding),
// so that vipsErrorOf can wait until no other work runs. Nested scopes on a
// thread count once. Inside a scope, wait for no other thread that might
// need one itself (a scope may wait while vipsErrorOf runs elsewhere).
class VipsWork {
public:
    VipsWork();
    ~VipsWork();
    VipsWork(const VipsWork&) = delete;
    VipsWork& operator=(const VipsWork&) = delete;

private:
    bool counted_ = false;
};

// libvips' own words for a failure, exactly: runs `attempt` (a repetition of
// what failed) while no VipsWork scope runs on any other thread, with the
// error buffer emptied first, and returns what the attempt left there, lines
// joined by "; " (empty when it left nothing or succeeded, or when the other
// scopes have not ended within 20 seconds). Scopes that start meanwhile
// wait, so it is for rare failures. The calling thread's own scope,
// if any, is let go for the time and taken again after.
std::string vipsErrorOf(const std::function<void()>& attempt);

// Frees the calling thread's libvips buffers (after each image of a batch).
void releaseVipsThreadState();

// The libvips threads that an image made on the calling thread may use when
// it is written (the encoder puts it on the image as its concurrency hint);
// 0: the process's count. The export budget sets it for the time of each
// image. threadImageConcurrency() answers 0 while a VIPS_CONCURRENCY given in
// the environment holds, which always wins.
void setThreadImageConcurrency(int threads);
int threadImageConcurrency();

// Held for the length of one worker task that calls into libvips (or for the
// life of a worker thread): on leaving, the thread's libvips buffers are let
// go, as each task must leave nothing behind.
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
