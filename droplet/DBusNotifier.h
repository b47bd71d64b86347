// Completion notices through the freedesktop notification service
// (org.freedesktop.Notifications over the session bus), shown as "Brevato".
//
// Thread contract: notify() may be called from any thread; the D-Bus call is
// made on the GUI thread, in the order of the calls, so a notice posted before
// the program is asked to quit still goes out.
#pragma once

#include "core/owner/HKNotifier.h"

namespace bv::droplet {

class DBusNotifier final : public HKNotifier {
public:
    // Whether a session bus is there to carry notices.
    static bool available();
    void notify(const Notification& notification) override;
};

}  // namespace bv::droplet
