// Completion notices through the freedesktop notification service
// (org.freedesktop.Notifications over the session bus), shown as "Brevato".
//
// Thread contract: notify() may be called from any thread; the D-Bus call is
// made on the GUI thread, in the order of the calls, so a notice posted before
// the program is asked to quit still goes out.
#pragma once

#include <functional>
#include <string>

#include "core/owner/HKNotifier.h"

namespace bv::qt {

class DBusNotifier final : public HKNotifier {
public:
    // Whether a session bus is there to carry notices.
    static bool available();
    void notify(const Notification& notification) override;
    // Once set, a notice with a click context carries a default action, and a
    // click on it calls the handler with that context, on the GUI thread.
    // Set it on the GUI thread before the first notice.
    static void setClickHandler(std::function<void(const std::string& context)> handler);
};

}  // namespace bv::qt
