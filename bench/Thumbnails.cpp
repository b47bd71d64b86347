// The benchmark's thumbnail driver: thumbnails of the files named, through
// the shared cache as the browser asks for them (thumbnailFor), on N threads
// at once. Prints one line: files, made, from the cache, failed, wall seconds.
//
//   brevato-bench-thumbnails --threads N --cache DIR [--side 256] [--make-only] FILE...
//   (or "-" instead of the files: one path a line on standard input)
// --make-only makes the thumbnails (makeThumbnail) without the cache.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/render/VipsRuntime.h"
#include "core/thumbnails/Thumbnails.h"

int main(int argc, char** argv) {
    int threads = int(std::thread::hardware_concurrency());
    int side = 256;
    std::string cacheRoot;
    bool makeOnly = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--threads" || arg == "--side" || arg == "--cache") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--threads") threads = std::atoi(value.c_str());
            if (arg == "--side") side = std::atoi(value.c_str());
            if (arg == "--cache") cacheRoot = value;
        } else if (arg == "--make-only") {
            makeOnly = true;
        } else if (arg == "-") {
            for (std::string line; std::getline(std::cin, line);)
                if (!line.empty()) files.push_back(line);
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "brevato-bench-thumbnails: unknown option %s\n", arg.c_str());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    // The real cache is never the benchmark's.
    if (cacheRoot.empty() || threads < 1 || side < 1) {
        std::fprintf(stderr, "usage: brevato-bench-thumbnails --threads N --cache DIR [--side PX] FILE...\n");
        return 2;
    }
    bv::startVips();
    const bv::thumbs::ThumbnailCache cache(cacheRoot);
    std::atomic<std::size_t> next{0};
    std::atomic<int> made{0}, cached{0}, failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            bv::VipsThreadScope scope;
            for (std::size_t i; (i = next++) < files.size();) {
                if (makeOnly) {
                    auto got = bv::thumbs::makeThumbnail(files[i], int(bv::thumbs::cacheSizeFor(side)));
                    if (got) ++made;
                    else ++failed, std::fprintf(stderr, "%s\n", got.error().c_str());
                    continue;
                }
                auto got = bv::thumbs::thumbnailFor(cache, files[i], side);
                if (!got) {
                    ++failed;
                    std::fprintf(stderr, "%s\n", got.error().c_str());
                } else {
                    ++(got->fromCache ? cached : made);
                }
            }
        });
    for (auto& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("files %zu made %d cached %d failed %d seconds %.3f\n", files.size(), made.load(), cached.load(),
                failed.load(), seconds);
    return failed ? 1 : 0;
}
