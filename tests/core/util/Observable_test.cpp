#include "core/util/Observable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bv {
namespace {

class Value : public Observable {
public:
    void change(const std::string& key) {
        willChangeValueForKey(key);
        didChangeValueForKey(key);
    }
};

TEST(Observable, ACallbackMayRemoveItselfOrAnotherObserver) {
    Value v;
    std::vector<std::string> calls;
    int self = 0, other = 0;
    self = v.addObserver([&](const std::string&, ChangePhase phase) {
        calls.push_back(phase == ChangePhase::Will ? "self:will" : "self:did");
        v.removeObserver(self);
        v.removeObserver(other);
    });
    other = v.addObserver([&](const std::string&, ChangePhase) { calls.push_back("other"); });
    const int third = v.addObserver([&](const std::string&, ChangePhase) { calls.push_back("third"); });

    v.change("k");
    // "other" was removed before its turn in the same notice; "third" stays.
    EXPECT_EQ(calls, (std::vector<std::string>{"self:will", "third", "third"}));
    v.removeObserver(third);
    v.removeObserver(third);  // removing twice is harmless
    v.change("k");
    EXPECT_EQ(calls.size(), 3u);
}

TEST(Observable, ACallbackThatAddsAnObserverDoesNotCallItForTheSameNotice) {
    Value v;
    int added = 0;
    v.addObserver([&](const std::string&, ChangePhase phase) {
        if (phase == ChangePhase::Will) v.addObserver([&](const std::string&, ChangePhase) { ++added; });
    });
    v.change("k");
    EXPECT_EQ(added, 1);  // the Did of the same change reaches it
}

// The remover must not get on with destroying what the callback uses while
// the callback is still running on another thread.
TEST(Observable, RemovalWaitsForACallbackRunningOnAnotherThread) {
    Value v;
    std::atomic<bool> entered{false}, release{false}, removalReturned{false};
    std::atomic<bool> removalReturnedWhileRunning{false};
    const int id = v.addObserver([&](const std::string&, ChangePhase phase) {
        if (phase != ChangePhase::Will) return;
        entered = true;
        while (!release) std::this_thread::yield();
        removalReturnedWhileRunning = removalReturned.load();
    });

    std::thread notifier([&] { v.change("k"); });
    while (!entered) std::this_thread::yield();
    std::thread remover([&] {
        v.removeObserver(id);
        removalReturned = true;
    });
    // Gives a removal that does not wait the time to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    remover.join();
    notifier.join();
    EXPECT_FALSE(removalReturnedWhileRunning);
    EXPECT_TRUE(removalReturned);
}

}  // namespace
}  // namespace bv
