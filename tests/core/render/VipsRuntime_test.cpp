// libvips as the process starts it: images scaled on many threads at once,
// each pipeline made and dropped on its own thread, as a batch does.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <thread>
#include <vector>

#include "core/render/VipsRuntime.h"

namespace bv {
namespace {

// 8-bit images reduced vertically, built and freed on every thread at once:
// the pattern of a batch's workers finishing images side by side. Any
// unguarded state shared by the pipelines' set-up and tear-down shows up here
// under the sanitizers within a few hundred rounds.
TEST(VipsRuntime, ScalingOnManyThreadsAtOnceIsSafe) {
    startVips();
    constexpr int kThreads = 12;
    constexpr int kRounds = 400;
    std::vector<std::thread> workers;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t, &wrong] {
            VipsThreadScope scope;
            for (int i = 0; i < kRounds; ++i) {
                const int width = 40 + t, height = 30 + i % 7;
                const double scale = 0.37 + 0.01 * (i % 5);
                vips::VImage in = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
                                      .new_from_image(std::vector<double>{100, 100, 100});
                vips::VImage out = in.resize(scale);
                std::size_t size = 0;
                void* pixels = out.write_to_memory(&size);
                // A flat grey stays that grey whatever the kernel.
                const auto* p = static_cast<const unsigned char*>(pixels);
                for (std::size_t k = 0; k < size; ++k)
                    if (p[k] != 100) {
                        ++wrong[t];
                        break;
                    }
                g_free(pixels);
            }
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Freed memory handed back from worker threads that come and go, several at
// once, as the thumbnail workers and a batch's images do.
TEST(VipsRuntime, FreedMemoryIsReturnedFromManyThreadsAtOnce) {
    startVips();
    for (int round = 0; round < 200; ++round) {
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; ++t)
            workers.emplace_back([] {
                std::vector<char> buffer(1 << 20, 'x');
                buffer.clear();
                buffer.shrink_to_fit();
                returnFreedMemory();
            });
        for (auto& w : workers) w.join();
    }
}

}  // namespace
}  // namespace bv
