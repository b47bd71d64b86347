// A colour value with its keyed-archive class NSColor.
#pragma once

#include <string>

#include "core/archive/KeyedArchive.h"

namespace bv {

struct Color {
    // Components from 0 to 1. A grey colour has red == green == blue and is
    // written in the calibrated white space ("NSWhite"); others as calibrated
    // RGB ("NSRGB").
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;
    bool grey = false;

    static Color rgb(double r, double g, double b, double a = 1.0) { return {r, g, b, a, false}; }
    static Color white(double w = 1.0, double a = 1.0) { return {w, w, w, a, true}; }
    static Color black() { return white(0.0); }

    friend bool operator==(const Color&, const Color&) = default;
};

// The archive class "NSColor" holding one Color.
class NSColorCodable : public archive::Codable {
public:
    explicit NSColorCodable(Color c = {}) : color(c) {}
    std::string className() const override { return "NSColor"; }
    void encodeWithCoder(archive::Encoder& coder) const override;
    static archive::CodablePtr initWithCoder(archive::Decoder& coder);
    Color color;
};

// Convenience: a colour as an archive of its own (the nested data the settings
// groups and the preferences store), and back.
plist::Data archiveColor(const Color& color);
Result<Color> unarchiveColor(const plist::Data& bytes);

}  // namespace bv
