// The UI thread's event loop.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace bv {

// post() and postInOrder() may be called from any thread; the tasks run on
// the loop's thread.
class HKMainLoop {
public:
    virtual ~HKMainLoop() = default;
    // Runs the task after a delay.
    virtual void post(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs the task as soon as the loop gets to it, after every task posted
    // this way before it: what a worker uses to reach the owner in call order.
    // By default post() without delay, for loops that run tasks due at the
    // same time in the order they were posted.
    virtual void postInOrder(std::function<void()> task) {
        post(std::chrono::milliseconds(0), std::move(task));
    }
};

}  // namespace bv
