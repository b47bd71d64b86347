// The owners with an export run between its start and its end: one run per
// owner at a time.
//
// Thread contract: any thread; a mutex guards the set.
#pragma once

namespace bv {

class HKOwner;

class BusyOwners {
public:
    // False when the owner has a run going already.
    static bool claim(const HKOwner* owner);
    static void release(const HKOwner* owner);
};

}  // namespace bv
