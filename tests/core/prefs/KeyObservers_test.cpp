#include "core/prefs/KeyObservers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/prefs/Preferences.h"

namespace bv {
namespace {

TEST(KeyObservers, RemovalWaitsForACallStillRunningOnAnotherThread) {
    KeyObservers observers;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callEnded{false};
    const int id = observers.add([&](const std::string&) {
        entered.set_value();
        released.wait();
        callEnded = true;
    });

    std::thread announcer([&] { observers.announce({"matrixBgColor"}); });
    entered.get_future().wait();
    std::atomic<bool> removed{false};
    bool endedBeforeRemoveReturned = false;
    std::thread remover([&] {
        observers.remove(id);
        endedBeforeRemoveReturned = callEnded.load();
        removed = true;
    });
    // Gives the remover the time to reach its wait; a remove that did not
    // wait would be back by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    release.set_value();
    remover.join();
    announcer.join();
    EXPECT_TRUE(endedBeforeRemoveReturned);
}

TEST(KeyObservers, AnObserverMayRemoveItselfAndIsNotCalledAgain) {
    KeyObservers observers;
    int calls = 0;
    int id = 0;
    id = observers.add([&](const std::string&) {
        ++calls;
        observers.remove(id);  // returns at once: this very call is running
    });
    std::vector<std::string> heard;
    observers.add([&](const std::string& key) { heard.push_back(key); });
    observers.announce({"titleColor", "subtitleColor"});
    observers.announce({"zoom"});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"titleColor", "subtitleColor", "zoom"}));
    observers.remove(id);  // already gone: ignored
    observers.remove(12345);
}

TEST(KeyObservers, WhatAnObserverUsesMayBeFreedAsSoonAsItIsRemoved) {
    // Savers keep announcing while observers come and go; each observer's
    // state is freed right after its removal, so a call that outlived the
    // removal would touch freed memory (which AddressSanitizer reports).
    auto prefs = Preferences::inMemory();
    std::atomic<bool> done{false};
    std::vector<std::thread> savers;
    for (int t = 0; t < 3; ++t) {
        savers.emplace_back([&, t] {
            for (int i = 0; !done; ++i) prefs->saveInt(i, "key" + std::to_string(t));
        });
    }
    std::atomic<long> calls{0};
    for (int round = 0; round < 300; ++round) {
        auto state = std::make_unique<std::vector<int>>(64, round);
        std::vector<int>* seen = state.get();
        const int id = prefs->addObserver(
            [seen, &calls](const std::string&) { (*seen)[static_cast<std::size_t>(calls++ % 64)] += 1; });
        // Remove only once a saver's announcement has reached this observer,
        // so that every round races a call that may still be running.
        const long before = calls.load();
        while (calls.load() == before) std::this_thread::yield();
        prefs->removeObserver(id);
        state.reset();
    }
    done = true;
    for (auto& s : savers) s.join();
    EXPECT_GT(calls.load(), 0);
}

}  // namespace
}  // namespace bv
