// Sizes and rectangles in pixels, as doubles. Rectangles have their origin at
// the lower-left corner with y pointing up; the vips boundary converts once.
#pragma once

namespace bv {

struct NSSize {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const NSSize&, const NSSize&) = default;
};

struct NSRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const NSRect&, const NSRect&) = default;
};

class General {
public:
    static NSRect frameFromSize(NSSize size) { return {0.0, 0.0, size.width, size.height}; }
};

}  // namespace bv
