// The alerts the per-image pipeline shows, their texts in one place. Each is
// application-modal (no sheet); the first button is the default.
#pragma once

#include <string>

#include "core/owner/HKDialogs.h"

namespace bv {

namespace pipelinetext {
inline constexpr const char* kZeroSizeMessage = "Error";
inline constexpr const char* kZeroSizeInformative =
    "Oops, it seems that a size will be equal to 0. Technical, it isn't possible to generate an image "
    "with a size of 0px. Please change the size-settings.";
inline constexpr const char* kZeroSizeButton = "OK";
inline constexpr const char* kConversionFailedMessage =
    "I can't convert your images to this filetype. Please choose another filetype and send a "
    "feedback message with the imported filetype and the chosen export-filetype. Thanks.";
inline constexpr const char* kConversionFailedInformative = "Oops, there is an problem!";
inline constexpr const char* kAbortButton = "OK, abort export";
inline constexpr const char* kIgnoreButton = "Ignore";
}  // namespace pipelinetext

// A size below one pixel: one button.
Alert zeroSizeAlert();
// The encoder refused the image: abort (return code 1) or ignore.
Alert conversionFailedAlert();
// The output named fileName could not be written, for the reason why (no
// full stop); says the original was kept when removal was on. Abort (return
// code 1) or ignore.
Alert writeFailedAlert(const std::string& fileName, const std::string& why, bool originalKept);

}  // namespace bv
