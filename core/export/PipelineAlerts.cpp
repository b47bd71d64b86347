/*
 * Fills in the alerts of the per-image pipeline as plain values; showing them and acting on the
 * chosen button is left to the caller.
 */
#include "core/export/PipelineAlerts.h"

namespace bv {

using namespace pipelinetext;

Alert zeroSizeAlert() {
    Alert alert;
    alert.messageText = kZeroSizeMessage;
    alert.informativeText = kZeroSizeInformative;
    alert.defaultButton = kZeroSizeButton;
    alert.sheet = false;
    return alert;
}

Alert conversionFailedAlert() {
    Alert alert;
    alert.messageText = kConversionFailedMessage;
    alert.informativeText = kConversionFailedInformative;
    alert.defaultButton = kAbortButton;
    alert.alternateButton = kIgnoreButton;
    alert.sheet = false;
    return alert;
}

Alert writeFailedAlert(const std::string& fileName, const std::string& why, bool originalKept) {
    Alert alert;
    alert.messageText = "The image \"" + fileName + "\" could not be written.";
    // The reason comes without its full stop, so both endings supply one: "disk full" becomes
    // "disk full." or "disk full. The original image was kept."
    alert.informativeText = why + (originalKept ? ". The original image was kept." : ".");
    alert.defaultButton = kAbortButton;
    alert.alternateButton = kIgnoreButton;
    alert.sheet = false;
    return alert;
}

}  // namespace bv
