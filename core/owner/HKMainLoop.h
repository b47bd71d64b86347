// The UI thread's event loop.
#pragma once

#include <chrono>
#include <functional>

namespace bv {

// Runs a task on the loop's thread after a delay.
class HKMainLoop {
public:
    virtual ~HKMainLoop() = default;
    virtual void post(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace bv
