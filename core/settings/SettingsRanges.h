// The values each settings group can work with, checked before an export
// starts, so that a value out of range is refused with its key and its range
// instead of failing (or silently doing nothing) on every image.
//
// A value is checked where it takes effect: a width limit that is switched
// off, a percentage that Box ignores or a watermark that is off may hold
// anything, as settings files written with them stored them. Values whose
// every number has a defined reading are not checked: the watermark
// position (other codes put the text at the origin), the location option,
// the name option, the size's resolution and its unit (a resolution of 0,
// what a file without one decodes to, is written as 72; in inches or
// centimetres the sizes it gives are checked) and the naming tokens (the
// digit count is clamped where it is read). The TIFF and general file
// options have no effect on output and are not checked either; the options
// of a type are checked only when it is the one written.
//
// Thread contract: pure functions of the options they are given; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"

namespace bv {

class HKSizeOptions;
class HKWatermarkOptions;
class HKFiletypeOptions;

// A closed range of numbers; every test is false for a value that is not a
// number, so NaN is always outside.
struct ValueRange {
    double min;
    double max;
    bool contains(double v) const { return v >= min && v <= max; }
};

namespace settingsranges {

// Canvas sides, limits and boxes in pixels, after the display unit: from
// one pixel to the largest side an image can have.
inline constexpr ValueRange kSizePixels{1.0, double(1u << 20)};
// The percentage of method Normal, on the 0 to 100 scale: down to 1/10000
// of the image, up to 1000 times its size.
inline constexpr ValueRange kPercent{0.01, 100000.0};
inline constexpr ValueRange kExportMethod{0, 4};
// The box margin, in the display unit; Box also needs one pixel inside it.
inline constexpr ValueRange kBoxMarge{0, 1048576};
// A code past these is a type of a later build: refused, never written as
// something else.
inline constexpr ValueRange kFileType{0, 7};
// The JPEG compression factor, 1.0 the best quality; the other qualities
// likewise.
inline constexpr ValueRange kJpegQuality{0.0, 1.0};
inline constexpr ValueRange kWebpEffort{0, 6};
inline constexpr ValueRange kAvifSpeed{0, 9};
inline constexpr ValueRange kJxlEffort{3, 9};
// 0 stands for "from the quality".
inline constexpr ValueRange kJxlDistance{0.0, 15.0};
inline constexpr ValueRange kMaxFileSize{0, 2147483647};
// The watermark margin, a fraction of the image's width and height.
inline constexpr ValueRange kWatermarkMarge{0.0, 1.0};
// Font sizes of the watermark text in points (one point, one pixel): past
// what any image can show, and far below where the text layout's fixed-point
// sizes overflow (about 2 million). Zero stands for the default size, as the
// platform's fonts read it.
inline constexpr ValueRange kFontSize{0.0, 10000.0};

}  // namespace settingsranges

// One value outside its range.
struct SettingsProblem {
    SettingsGroup group;
    std::string key;      // the archive key, as a settings file and --set name it
    std::string value;    // the value as read, e.g. "-1", "nan", "inf"
    std::string allowed;  // e.g. "from 1 to 1048576 pixels"

    // "size.width" and so on.
    std::string name() const;
    // "size.width is -1; allowed: from 1 to 1048576 pixels".
    std::string text() const;
};

std::vector<SettingsProblem> checkSizeOptions(const HKSizeOptions& options);
std::vector<SettingsProblem> checkWatermarkOptions(const HKWatermarkOptions& options);
std::vector<SettingsProblem> checkFiletypeOptions(const HKFiletypeOptions& options);
// All five groups, in file order (location and naming have nothing to check).
std::vector<SettingsProblem> checkSettings(DataSourceProtocol& owner);

// A number as the messages show it: the shortest form that reads back as the
// same double (or float: a stored 0.01f shows as 0.01), "nan", "inf", "-inf".
std::string formatSettingValue(double v);
std::string formatSettingValue(float v);

}  // namespace bv
