// The desktop notification service.
#pragma once

#include <string>

namespace bv {

struct Notification {
    std::string title;
    std::string description;
    std::string notificationName;
    int priority = 0;
    bool sticky = false;
    std::string clickContext;
};

class HKNotifier {
public:
    virtual ~HKNotifier() = default;
    // Passed by reference: an implementation that delivers the notification after returning must
    // take its own copy of what it needs.
    virtual void notify(const Notification& notification) = 0;
};

}  // namespace bv
