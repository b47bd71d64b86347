/*
 * Measures styled text through a temporary Pango layout; empty text returns zero, where Pango
 * would give a line's height.
 */
#include "core/render/TextLayout.h"

#include "core/render/PangoText.h"

namespace bv {

NSSize naturalSizeOfAttributedString(const AttributedString& text) {
    if (text.text.empty()) return {0.0, 0.0};
    render::LayoutPtr layout = render::createLayout(text);
    NSSize size;
    render::logicalSize(layout.get(), size.width, size.height);
    return size;
}

}  // namespace bv
