// Times a burst of setter calls on a persistent preferences domain, as a
// slider dragged through its steps makes them, and the wait until the last
// value is on disc. Built against the prefs library of a build by
// bench/prefs.sh; uses only calls that every version of Preferences has.
//
//   prefs_burst [CALLS]     prints one JSON line; XDG_CONFIG_HOME says where
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/archive/PropertyList.h"
#include "core/prefs/Preferences.h"

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (calls < 1) return 2;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    // A file the size of a real one: the 25 first-start defaults.
    auto prefs = bv::Preferences::open("org.brevato.Bench");
    bv::checkDefaultValues(*prefs);
    prefs->synchronize();

    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) prefs->saveInt(i, "Width");
    const auto returned = Clock::now();
    prefs->synchronize();
    const auto onDisc = Clock::now();

    auto read = bv::plist::readFile(prefs->path());
    const bv::plist::Value* width = read.ok() && read->isDict() ? read->dict().find("Width") : nullptr;
    if (!width || width->intValue() != calls - 1) {
        std::fprintf(stderr, "prefs_burst: the file does not hold the last value\n");
        return 1;
    }
    std::printf("{\"calls\": %d, \"setters_ms\": %.3f, \"on_disc_ms\": %.3f}\n", calls, ms(returned - start),
                ms(onDisc - start));
    return 0;
}
