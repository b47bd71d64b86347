// The interfaces between the shared core and the programs that drive it (the
// main window, the droplet, the command line, test fakes). The export run, the
// pipeline and the image list reach their owner only through these.
//
// Thread contract: the export run calls HKStatusProtocol, close() and cancel()
// from its worker thread; the image list calls them on the main thread. An
// owner must accept either and carry display changes out on its UI thread.
// Dialogs block the calling thread until the user has answered.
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
    // owner has no cancel operation (the droplet)
    virtual bool cancel() { return false; }
    virtual HKDialogs& dialogs() = 0;
    virtual HKMainLoop& mainLoop() = 0;
    virtual HKNotifier* notifier() { return nullptr; }
};

}  // namespace bv
