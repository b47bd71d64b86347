/*
 * Keeps one process-wide set of owner addresses behind a mutex; claim tests and inserts under a
 * single lock, so two racing callers cannot both get true.
 */
#include "core/export/BusyOwners.h"

#include <mutex>
#include <set>

namespace bv {

namespace {

std::mutex& busyMutex() {
    static std::mutex m;
    return m;
}
std::set<const HKOwner*>& busyOwners() {
    static std::set<const HKOwner*> owners;
    return owners;
}

}  // namespace

bool BusyOwners::claim(const HKOwner* owner) {
    std::lock_guard lock(busyMutex());
    return busyOwners().insert(owner).second;
}

void BusyOwners::release(const HKOwner* owner) {
    std::lock_guard lock(busyMutex());
    busyOwners().erase(owner);
}

}  // namespace bv
