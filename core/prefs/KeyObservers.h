// A list of observers told the name of each key that changed.
//
// Thread contract: every member may be called from any thread. An observer
// is called on the thread that announces the change, with no lock of this
// list held, so it may add or remove observers and read what it observes.
// remove() returns only once no call of that observer is running on another
// thread, and no call starts after it returns: an owner may destroy what the
// observer captures as soon as remove() is back. Called from inside the
// observer's own call it returns at once; that call runs to its end. Two
// observers that remove each other from calls running at the same time on two
// threads would wait for each other: remove others from outside a call.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bv {

class KeyObservers {
public:
    using Observer = std::function<void(const std::string& key)>;

    // The id to remove it by; ids are never reused.
    int add(Observer observer);
    // Unknown ids, and ids already removed, are ignored.
    void remove(int id);
    // Calls every observer added before this call began, once per key, in the
    // order they were added.
    void announce(const std::vector<std::string>& keys) const;

private:
    struct Entry {
        int id;
        Observer observer;
        bool removed = false;
        std::vector<std::thread::id> runningOn;  // one element per running call
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable callEnded_;
    std::vector<std::shared_ptr<Entry>> entries_;
    int lastId_ = 0;
};

}  // namespace bv
