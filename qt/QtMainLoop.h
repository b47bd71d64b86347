// The GUI thread's event loop for the core: a task posted with a delay runs
// there through a single-shot timer; one posted in order, as a queued call on
// the application object, after those posted before it.
//
// Thread contract: post() and postInOrder() may be called from any thread; the
// task always runs on the GUI thread.
#pragma once

#include "core/owner/HKMainLoop.h"

namespace bv::qt {

class QtMainLoop final : public HKMainLoop {
public:
    void post(std::chrono::milliseconds delay, std::function<void()> task) override;
    void postInOrder(std::function<void()> task) override;
};

}  // namespace bv::qt
