#include "core/export/PipelineAlerts.h"

namespace bv {

using namespace pipelinetext;

AlertSpec zeroSizeAlert() {
    AlertSpec alert;
    alert.messageText = kZeroSizeMessage;
    alert.informativeText = kZeroSizeInformative;
    alert.defaultButton = kZeroSizeButton;
    alert.sheet = false;
    return alert;
}

AlertSpec conversionFailedAlert() {
    AlertSpec alert;
    alert.messageText = kConversionFailedMessage;
    alert.informativeText = kConversionFailedInformative;
    alert.defaultButton = kAbortButton;
    alert.alternateButton = kIgnoreButton;
    alert.sheet = false;
    return alert;
}

AlertSpec writeFailedAlert(const std::string& fileName, const std::string& why, bool originalKept) {
    AlertSpec alert;
    alert.messageText = "The image \"" + fileName + "\" could not be written.";
    alert.informativeText = why + (originalKept ? ". The original image was kept." : ".");
    alert.defaultButton = kAbortButton;
    alert.alternateButton = kIgnoreButton;
    alert.sheet = false;
    return alert;
}

}  // namespace bv
