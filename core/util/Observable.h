// Change notices for observable values: announced once before and once after
// a change. The Qt layer turns them into signals; the core never sees Qt.
//
// Thread contract: observers are called on the thread that makes the change;
// adding and removing observers is safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bv {

enum class ChangePhase { Will, Did };

class Observable {
public:
    using Observer = std::function<void(const std::string& key, ChangePhase phase)>;

    int addObserver(Observer observer) {
        std::lock_guard lock(mutex_);
        observers_.emplace_back(++lastId_, std::move(observer));
        return lastId_;
    }
    void removeObserver(int id) {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [id](const auto& e) { return e.first == id; });
    }

    void willChangeValueForKey(const std::string& key) const { announce(key, ChangePhase::Will); }
    void didChangeValueForKey(const std::string& key) const { announce(key, ChangePhase::Did); }

protected:
    Observable() = default;
    Observable(const Observable&) {}
    Observable& operator=(const Observable&) { return *this; }
    ~Observable() = default;

private:
    void announce(const std::string& key, ChangePhase phase) const {
        std::vector<Observer> copy;
        {
            std::lock_guard lock(mutex_);
            for (const auto& e : observers_) copy.push_back(e.second);
        }
        for (const auto& o : copy) o(key, phase);
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<int, Observer>> observers_;
    int lastId_ = 0;
};

}  // namespace bv
