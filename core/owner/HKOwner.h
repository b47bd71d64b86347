// The interfaces between the shared core and the programs that drive it (the
// main window, the droplet, the command line, test fakes). The export run, the
// pipeline and the image list reach their owner only through these.
//
// Thread contract: an owner is called on its own (UI) thread only, the thread
// that runs its HKMainLoop. The export worker never calls it: it talks to the
// run's proxy, which posts every call to the owner's loop in the order the run
// made it (see RunOwner). The blocking dialogs block their caller until the
// user has answered; the asynchronous ones return at once and answer later, on
// the owner's thread.
#pragma once

#include "core/owner/DataSourceProtocol.h"
#include "core/owner/HKDialogs.h"
#include "core/owner/HKMainLoop.h"
#include "core/owner/HKNotifier.h"
#include "core/owner/HKStatusProtocol.h"

namespace bv {

// The whole owner: both protocols plus the three further operations and the
// services the export run and the image list ask for.
class HKOwner : public HKStatusProtocol, public DataSourceProtocol {
public:
    // close the owner (after a cancellation when closeAfterCancel() is on)
    virtual void close() {}
    // request cancellation (the conversion-failure alert); false where the
    // owner has no cancel operation (the droplet). The run's proxy answers
    // true at once (it passes the request on) and learns what the owner made
    // of it from statusIsCanceled(), read on the owner's thread.
    virtual bool cancel() { return false; }
    virtual HKDialogs& dialogs() = 0;
    virtual HKMainLoop& mainLoop() = 0;
    virtual HKNotifier* notifier() { return nullptr; }
};

}  // namespace bv
