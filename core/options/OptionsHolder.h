// What every settings group has: one options object, handed out and replaced
// as a whole. Replacing it announces "options", so that what shows the old
// object's fields can move to the new one.
//
// Thread contract: setOptions runs on the owner's thread, where observers are
// called; options() hands out the pointer under a mutex, so a holder of the
// old object keeps a consistent one while it is replaced.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "core/util/Observable.h"

namespace bv {

template <class Options>
class OptionsHolder : public Observable {
public:
    std::shared_ptr<Options> options() const {
        std::lock_guard lock(mutex_);
        return options_;
    }
    void setOptions(std::shared_ptr<Options> options) {
        willChangeValueForKey("options");
        {
            std::lock_guard lock(mutex_);
            options_ = std::move(options);
        }
        didChangeValueForKey("options");
    }

protected:
    explicit OptionsHolder(std::shared_ptr<Options> options) : options_(std::move(options)) {}

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Options> options_;
};

}  // namespace bv
