// Starting libvips once per process, and the per-thread clean-up after a job.
#pragma once

#include <string>

namespace bv {

// Safe to call from any thread, any number of times; the first call starts
// libvips. The operation cache is off: batch work gains nothing from it, and a
// source replaced under the same name (an original overwritten by its export)
// must never come back from the cache.
void startVips();

// The message libvips left for the failure just caught, then a clean buffer.
std::string takeVipsError(const std::string& fallback = {});

// Frees the calling thread's libvips buffers (after each image of a batch).
void releaseVipsThreadState();

}  // namespace bv
