#include "core/prefs/KeyObservers.h"

#include <algorithm>
#include <utility>

namespace bv {

int KeyObservers::add(Observer observer) {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>();
    entry->id = ++lastId_;
    entry->observer = std::move(observer);
    entries_.push_back(std::move(entry));
    return lastId_;
}

void KeyObservers::remove(int id) {
    std::unique_lock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
    if (it == entries_.end()) return;
    std::shared_ptr<Entry> entry = *it;
    entries_.erase(it);
    entry->removed = true;
    // A call on this very thread is the caller itself (or an observer it
    // called): waiting for it would never end.
    const auto self = std::this_thread::get_id();
    callEnded_.wait(lock, [&] {
        return std::all_of(entry->runningOn.begin(), entry->runningOn.end(),
                           [self](std::thread::id t) { return t == self; });
    });
}

void KeyObservers::announce(const std::vector<std::string>& keys) const {
    if (keys.empty()) return;
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        entries = entries_;
    }
    const auto self = std::this_thread::get_id();
    for (const auto& key : keys) {
        for (const auto& entry : entries) {
            {
                std::lock_guard lock(mutex_);
                if (entry->removed) continue;
                entry->runningOn.push_back(self);
            }
            // Marks the call as ended however it ends, so that remove() never
            // waits for a call that threw.
            struct Ended {
                const KeyObservers& list;
                Entry& entry;
                std::thread::id self;
                ~Ended() {
                    {
                        std::lock_guard lock(list.mutex_);
                        auto& on = entry.runningOn;
                        on.erase(std::find(on.begin(), on.end(), self));
                    }
                    list.callEnded_.notify_all();
                }
            } ended{*this, *entry, self};
            entry->observer(key);
        }
    }
}

}  // namespace bv
