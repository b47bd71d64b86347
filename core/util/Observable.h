// Change notices for observable values: announced once before and once after
// a change. The Qt layer turns them into signals; the core never sees Qt.
//
// Thread contract: observers are called on the thread that makes the change
// (the owner's thread for the settings groups and the image list). Adding and
// removing observers is safe from any thread and from inside a callback. Once
// removeObserver has returned, that observer is never called again, and no
// call of it is still running on another thread: the removal waits for such a
// call to end. A callback may remove itself or any other observer; what it
// removes is not called later in the same notice. Two threads whose callbacks
// remove each other's observers at the same moment would wait on each other.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bv {

enum class ChangePhase { Will, Did };

class Observable {
public:
    using Observer = std::function<void(const std::string& key, ChangePhase phase)>;

    int addObserver(Observer observer) {
        std::lock_guard lock(mutex_);
        auto entry = std::make_shared<Entry>();
        entry->id = ++lastId_;
        entry->observer = std::move(observer);
        observers_.push_back(std::move(entry));
        return lastId_;
    }

    void removeObserver(int id) {
        std::unique_lock lock(mutex_);
        auto it =
            std::find_if(observers_.begin(), observers_.end(), [id](const auto& e) { return e->id == id; });
        if (it == observers_.end()) return;
        std::shared_ptr<Entry> entry = *it;
        observers_.erase(it);
        entry->removed = true;
        // Calls on this thread are further up our own stack: waiting for them
        // would never end, and they return to code that expects the removal.
        const auto self = std::this_thread::get_id();
        finished_.wait(lock, [&] {
            return std::all_of(entry->running.begin(), entry->running.end(),
                               [&](std::thread::id t) { return t == self; });
        });
    }

    void willChangeValueForKey(const std::string& key) const { announce(key, ChangePhase::Will); }
    void didChangeValueForKey(const std::string& key) const { announce(key, ChangePhase::Did); }

protected:
    Observable() = default;
    Observable(const Observable&) {}
    Observable& operator=(const Observable&) { return *this; }
    ~Observable() = default;

private:
    struct Entry {
        int id = 0;
        Observer observer;                     // never changed after adding
        bool removed = false;                  // guarded by mutex_
        std::vector<std::thread::id> running;  // one per call in progress; guarded by mutex_
    };

    void announce(const std::string& key, ChangePhase phase) const {
        std::vector<std::shared_ptr<Entry>> copy;
        {
            std::lock_guard lock(mutex_);
            copy = observers_;
        }
        const auto self = std::this_thread::get_id();
        for (const auto& entry : copy) {
            {
                std::lock_guard lock(mutex_);
                if (entry->removed) continue;
                entry->running.push_back(self);
            }
            // Unmarks the call even when the observer throws.
            struct Done {
                const Observable& o;
                Entry& e;
                std::thread::id t;
                ~Done() {
                    {
                        std::lock_guard lock(o.mutex_);
                        e.running.erase(std::find(e.running.begin(), e.running.end(), t));
                    }
                    o.finished_.notify_all();
                }
            } done{*this, *entry, self};
            entry->observer(key, phase);
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    std::vector<std::shared_ptr<Entry>> observers_;
    int lastId_ = 0;
};

}  // namespace bv
