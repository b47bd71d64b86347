#include "core/text/Color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace bv {
namespace {

// The NSColorSpace codes of the archive.
enum ColorSpace : int {
    kCalibratedRGB = 1,
    kDeviceRGB = 2,
    kCalibratedWhite = 3,
    kDeviceWhite = 4,
    kDeviceCMYK = 5,
    kNamed = 6,
    kComponentBased = 10,
};

// Components are stored as ASCII numbers separated by spaces, usually with a
// trailing NUL. Parsing stops at the first thing that is not a number, as
// the platform's scanner does; the C locale's decimal point always.
std::vector<double> parseComponents(const plist::Data& bytes, std::size_t max) {
    std::vector<double> out;
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* end = p + bytes.size();
    while (out.size() < max) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
        if (p == end || *p == '\0') break;
        if (*p == '+') ++p;
        double v = 0.0;
        auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || next == p) break;
        out.push_back(v);
        p = next;
    }
    return out;
}

double component(const std::vector<double>& c, std::size_t i, double fallback) {
    double v = i < c.size() ? c[i] : fallback;
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, 0.0, 1.0);
}

Color fromRGB(const std::vector<double>& c) {
    return Color::rgb(component(c, 0, 0), component(c, 1, 0), component(c, 2, 0), component(c, 3, 1));
}
Color fromWhite(const std::vector<double>& c) { return Color::white(component(c, 0, 0), component(c, 1, 1)); }
// Device CMYK to RGB the simple way: each channel is one less its ink and black.
Color fromCMYK(const std::vector<double>& c) {
    const double k = component(c, 3, 0);
    auto channel = [&](std::size_t i) { return 1.0 - std::min(1.0, component(c, i, 0) + k); };
    return Color::rgb(channel(0), channel(1), channel(2), component(c, 4, 1));
}

// The shortest decimal text that reads back as the same double.
std::string number(double v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

plist::Data ascii(const std::string& s) {
    plist::Data d(s.begin(), s.end());
    d.push_back(0);
    return d;
}

}  // namespace

void NSColorCodable::encodeWithCoder(archive::Encoder& coder) const {
    if (color.grey) {
        coder.encodeInt32("NSColorSpace", kCalibratedWhite);
        coder.encodeBytes("NSWhite", ascii(number(color.red) + " " + number(color.alpha)));
    } else {
        coder.encodeInt32("NSColorSpace", kCalibratedRGB);
        coder.encodeBytes("NSRGB", ascii(number(color.red) + " " + number(color.green) + " " +
                                         number(color.blue) + " " + number(color.alpha)));
    }
}

archive::CodablePtr NSColorCodable::initWithCoder(archive::Decoder& coder) {
    const int space = coder.decodeInt32("NSColorSpace");
    // The newer form carries the components in the colour's own space (its
    // NSCustomColorSpace, which we take as sRGB) next to the older keys.
    if (coder.containsValue("NSComponents")) {
        const auto c = parseComponents(coder.decodeBytes("NSComponents"), 5);
        switch (space) {
            case kCalibratedWhite:
            case kDeviceWhite:
                return std::make_shared<NSColorCodable>(fromWhite(c));
            case kDeviceCMYK:
                return std::make_shared<NSColorCodable>(fromCMYK(c));
            case kCalibratedRGB:
            case kDeviceRGB:
                return std::make_shared<NSColorCodable>(fromRGB(c));
            default:
                // Component-based: the count tells the model.
                if (c.size() <= 2) return std::make_shared<NSColorCodable>(fromWhite(c));
                if (c.size() == 5) return std::make_shared<NSColorCodable>(fromCMYK(c));
                return std::make_shared<NSColorCodable>(fromRGB(c));
        }
    }
    switch (space) {
        case kCalibratedRGB:
        case kDeviceRGB:
            if (!coder.containsValue("NSRGB")) break;
            return std::make_shared<NSColorCodable>(fromRGB(parseComponents(coder.decodeBytes("NSRGB"), 4)));
        case kCalibratedWhite:
        case kDeviceWhite:
            if (!coder.containsValue("NSWhite")) break;
            return std::make_shared<NSColorCodable>(
                fromWhite(parseComponents(coder.decodeBytes("NSWhite"), 2)));
        case kDeviceCMYK: {
            const char* key = coder.containsValue("NSCMYK") ? "NSCMYK" : "NSCYMK";
            if (!coder.containsValue(key)) break;
            return std::make_shared<NSColorCodable>(fromCMYK(parseComponents(coder.decodeBytes(key), 5)));
        }
        case kNamed: {
            // A catalogue colour carries its value as a nested colour.
            if (auto nested = coder.decodeObject("NSColor").as<NSColorCodable>()) return nested;
            break;
        }
        default:
            coder.fail("unsupported colour space " + std::to_string(space));
            return nullptr;
    }
    coder.fail("no components for colour space " + std::to_string(space));
    return nullptr;
}

plist::Data archiveColor(const Color& color) {
    return archive::KeyedArchiver::archivedDataWithRootObject(std::make_shared<NSColorCodable>(color));
}

Result<Color> unarchiveColor(const plist::Data& bytes) {
    auto root = archive::KeyedUnarchiver::unarchiveObjectWithData(bytes);
    if (!root) return Error{root.error()};
    if (auto c = root->as<NSColorCodable>()) return c->color;
    return Error{"the archive does not hold a colour"};
}

}  // namespace bv
