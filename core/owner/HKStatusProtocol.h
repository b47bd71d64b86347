// Progress and cancellation: what the export run and the image list show of
// their work. Thread contract: see HKOwner.h.
#pragma once

#include <cstdint>
#include <string>

namespace bv {

class HKStatusProtocol {
public:
    virtual ~HKStatusProtocol() = default;
    virtual void setStatusValue(double value) {}
    virtual void setStatusWithMaxium(double maximum) {}
    virtual void incrementStatus() {}
    virtual void incrementStatusBy(double amount) {}
    virtual void updatePercent() {}
    virtual void setStatusText(const std::string& text) {}
    virtual void clearStatusText() {}
    virtual std::int32_t statusIsBusy() { return 0; }
    virtual void setStatusIsBusy(bool busy) {}
    virtual void setIndeterminate(bool indeterminate) {}
    virtual void statusDisplayIfNeeded() {}
    virtual void setStatusIsCanceled(bool canceled) {}
    virtual bool statusIsCanceled() { return false; }
    virtual bool closeAfterCancel() { return false; }
    virtual void refreshWindow() {}
    virtual void startExport() {}
    virtual void stopExport() {}
};

}  // namespace bv
