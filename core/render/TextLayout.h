// Laying out and drawing styled text with Pango at 72 dpi, so one point is one
// pixel. Text without attributes is Helvetica 12 pt, black, as the platform
// draws it: fontconfig maps Helvetica to a face with its metrics (Nimbus Sans,
// which the set-up installs), else to the default sans face.
#pragma once

#include "core/geometry/Geometry.h"
#include "core/text/AttributedString.h"

namespace bv {

// The layout's logical size (line height, not the ink box): what placement,
// the box and the pre-rendered watermark all use.
NSSize naturalSizeOfAttributedString(const AttributedString& text);

}  // namespace bv
