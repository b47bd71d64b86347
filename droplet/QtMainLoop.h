// The GUI thread's event loop for the core: a task posted with a delay runs
// there through a single-shot timer.
//
// Thread contract: post() may be called from any thread; the task always runs
// on the GUI thread.
#pragma once

#include "core/owner/HKMainLoop.h"

namespace bv::droplet {

class QtMainLoop final : public HKMainLoop {
public:
    void post(std::chrono::milliseconds delay, std::function<void()> task) override;
};

}  // namespace bv::droplet
