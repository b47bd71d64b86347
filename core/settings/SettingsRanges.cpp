/*
 * Compares the options that will take effect with their allowed ranges and describes each value
 * that falls outside. checkSettings asks the owner for its groups and joins the lists from the
 * three group checks; an empty result means nothing was refused. Each check first works out which
 * values the chosen method, type or switch reads, then tests those alone. The messages are built
 * from formatSettingValue and rangeText, so values and limits are written the same way throughout.
 */
#include "core/settings/SettingsRanges.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/images/BVImage.h"
#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKSizeOptions.h"
#include "core/settings/HKWatermarkOptions.h"

namespace bv {

namespace {

// Both ends belong to the range: {0, 4} gives "from 0 to 4", and the unit, if there is one,
// follows the upper end.
std::string rangeText(const ValueRange& r, const std::string& unit = {}) {
    std::string text = "from " + formatSettingValue(r.min) + " to " + formatSettingValue(r.max);
    return unit.empty() ? text : text + " " + unit;
}

// A width, height or limit is checked in pixels, after the display unit; the
// message shows the value as stored and, when they differ, its pixels.
void checkPixels(std::vector<SettingsProblem>& out, const char* key, float stored, float pixels) {
    using settingsranges::kSizePixels;
    // NaN is never inside the range, so it goes on to be reported.
    if (kSizePixels.contains(pixels)) return;
    std::string value = formatSettingValue(stored);
    // NaN differs even from itself, so two NaNs are tested for separately and shown once. A stored
    // 20000 that comes to 1440000 pixels reads "20000 (1440000 pixels)".
    if (!(pixels == stored) && !(std::isnan(pixels) && std::isnan(stored)))
        value += " (" + formatSettingValue(pixels) + " pixels)";
    out.push_back({SettingsGroup::Size, key, value, rangeText(kSizePixels, "pixels")});
}

}  // namespace

namespace {

// A template, so that to_chars sees the value's own type: a float 0.01 widened to double first
// would print as 0.009999999776482582.
template <class T>
std::string formatNumber(T v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Fixed notation is used only from 1e-6 up to below 1e15, which keeps the longest text far
    // under 64 characters; the error code of to_chars is therefore not looked at.
    char buf[64];
    // Plain decimals where they stay short: 0.0001, not 1e-04; 100000, not 1e+05.
    const double a = std::fabs(double(v));
    const bool plain = a == 0.0 || (a >= 1e-6 && a < 1e15);
    auto end = plain ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr
                     : std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, end);
}

}  // namespace

std::string formatSettingValue(double v) { return formatNumber(v); }
std::string formatSettingValue(float v) { return formatNumber(v); }

std::string SettingsProblem::name() const { return std::string(settingsFileKey(group)) + "." + key; }

std::string SettingsProblem::text() const { return name() + " is " + value + "; allowed: " + allowed; }

// The order matters here: the method is settled first, then the sides and the percentage, and the
// Box margin last, since its test needs sides already known to be good.
std::vector<SettingsProblem> checkSizeOptions(const HKSizeOptions& o) {
    namespace r = settingsranges;
    std::vector<SettingsProblem> out;
    const std::int32_t method = o.exportMethod();
    if (!r::kExportMethod.contains(method)) {
        // Nothing else can be said of a method that exports nothing.
        out.push_back({SettingsGroup::Size, "exportMethod", std::to_string(method),
                       rangeText(r::kExportMethod) + " (Normal, Stretch, Box, Crop, Mixed)"});
        return out;
    }
    // Stretch, Box and Crop make their canvas of the two values; Normal
    // limits each axis by its own switch; Mixed turns the limits with the
    // image, so either switch reads both values.
    const bool canvas = method >= 1 && method <= 3;
    const bool either = o.constrainToWidth() || o.constrainToHeight();
    // With method 0 and only the width switch on, a height of 0 passes unread; with method 4 the
    // same switch has both values checked.
    const bool widthUsed = canvas || (method == 0 && o.constrainToWidth()) || (method == 4 && either);
    const bool heightUsed = canvas || (method == 0 && o.constrainToHeight()) || (method == 4 && either);
    const float pw = o.pixelsWidth(), ph = o.pixelsHeight();
    if (widthUsed) checkPixels(out, "width", o.width(), pw);
    if (heightUsed) checkPixels(out, "height", o.height(), ph);
    // Only method 0 reads the percentage. The test uses the 0 to 100 scale, but the message leads
    // with the stored fraction, so the limits 0.01 and 100000 are shown as 0.0001 and 1000 as
    // well.
    if (method == 0 && o.constrainToPercent() && !r::kPercent.contains(o.percent())) {
        // The archive holds the fraction; the range is on the 0 to 100 scale.
        out.push_back(
            {SettingsGroup::Size, "percent",
             formatSettingValue(o.percentFraction()) + " (" + formatSettingValue(o.percent()) + " %)",
             rangeText({r::kPercent.min / 100.0, r::kPercent.max / 100.0}) + " (" + rangeText(r::kPercent) +
                 " %)"});
    }
    if (method == 2) {
        const std::int32_t marge = o.boxMarge();
        // The range applies to the margin as stored, in the display unit; the fit inside the box
        // is then worked out in pixels.
        if (!r::kBoxMarge.contains(marge)) {
            out.push_back({SettingsGroup::Size, "boxMarge", std::to_string(marge), rangeText(r::kBoxMarge)});
        } else if (out.empty()) {
            // The image is fitted into the box less the margin on every side:
            // at least one pixel must be left inside.
            const double inner = std::min(double(pw), double(ph)) - 2.0 * double(o.pixelsMarge());
            // Written as a negation so that a NaN margin is refused too.
            if (!(inner >= 1.0)) {
                const double most = std::max(0.0, std::floor((std::min(double(pw), double(ph)) - 1.0) / 2.0));
                out.push_back({SettingsGroup::Size, "boxMarge", std::to_string(marge),
                               "a margin that leaves at least one pixel inside the box (here at most " +
                                   formatSettingValue(most) + " pixels)"});
            }
        }
    }
    return out;
}

std::vector<SettingsProblem> checkWatermarkOptions(const HKWatermarkOptions& o) {
    namespace r = settingsranges;
    std::vector<SettingsProblem> out;
    if (!o.drawWatermark()) return out;
    // The centre (4) and codes outside 0 to 8 do not read the margin.
    const std::int32_t location = o.location();
    if (location >= 0 && location <= 8 && location != 4 && !r::kWatermarkMarge.contains(o.marge()))
        out.push_back({SettingsGroup::Watermark, "marge", formatSettingValue(o.marge()),
                       rangeText(r::kWatermarkMarge) + " (a fraction of the image's width and height)"});
    const AttributedString text = o.atrStr();
    for (const auto& run : text.runs) {
        // Runs without a font of their own have no size to test.
        if (!run.attributes.font || r::kFontSize.contains(run.attributes.font->size)) continue;
        out.push_back({SettingsGroup::Watermark, "atrStr",
                       "a text with the font size " + formatSettingValue(run.attributes.font->size),
                       "font sizes " + rangeText(r::kFontSize, "points") + " (0: the default size)"});
        // One message is enough for the whole text, so the first run with a bad size ends the
        // search.
        break;
    }
    return out;
}

// A type outside the range is reported and matches no case of the switch, but the size limit is
// still checked, as is the JPEG quality when conversion is off.
std::vector<SettingsProblem> checkFiletypeOptions(const HKFiletypeOptions& o) {
    namespace r = settingsranges;
    std::vector<SettingsProblem> out;
    const std::int32_t type = o.fileType();
    if (!r::kFileType.contains(type))
        out.push_back({SettingsGroup::Filetype, "FileType", std::to_string(type),
                       rangeText(r::kFileType) + " (JPEG, PNG, TIFF, GIF, WebP, AVIF, HEIC, JPEG XL)"});
    // The two helpers differ only in how the value is printed: as the shortest float text or as a
    // whole number.
    auto checkFloat = [&](const char* key, float v, const ValueRange& range, const char* note) {
        if (!range.contains(v))
            out.push_back({SettingsGroup::Filetype, key, formatSettingValue(v), rangeText(range) + note});
    };
    auto checkInt = [&](const char* key, std::int32_t v, const ValueRange& range, const char* note) {
        if (!range.contains(v))
            out.push_back({SettingsGroup::Filetype, key, std::to_string(v), rangeText(range) + note});
    };
    constexpr const char* kBest = " (1 is the best quality)";
    switch (type) {
        case kFileTypeWebP:
            checkFloat("FileTypeWEBPOptions", o.fileTypeWEBPOptions(), r::kJpegQuality, kBest);
            checkInt("FileTypeWEBPEffort", o.fileTypeWEBPEffort(), r::kWebpEffort, " (6 the smallest file)");
            break;
        case kFileTypeAVIF:
            checkFloat("FileTypeAVIFOptions", o.fileTypeAVIFOptions(), r::kJpegQuality, kBest);
            checkInt("FileTypeAVIFSpeed", o.fileTypeAVIFSpeed(), r::kAvifSpeed, " (0 the smallest file)");
            break;
        case kFileTypeHEIC:
            checkFloat("FileTypeHEICOptions", o.fileTypeHEICOptions(), r::kJpegQuality, kBest);
            break;
        case kFileTypeJXL:
            checkFloat("FileTypeJXLOptions", o.fileTypeJXLOptions(), r::kJpegQuality, kBest);
            checkFloat("FileTypeJXLDistance", o.fileTypeJXLDistance(), r::kJxlDistance,
                       " (0: from the quality)");
            checkInt("FileTypeJXLEffort", o.fileTypeJXLEffort(), r::kJxlEffort, " (9 the smallest file)");
            break;
        default:
            break;
    }
    // The upper limit is the largest 32-bit integer, so only negative values can fail.
    checkInt("MaxFileSize", o.maxFileSize(), r::kMaxFileSize, " bytes (0: no limit)");
    // Without conversion, JPEG sources stay JPEG whatever the type says.
    const bool jpegWritten = !o.convertImage() || type == 0;
    if (jpegWritten && !r::kJpegQuality.contains(o.fileTypeJPGOptions()))
        out.push_back({SettingsGroup::Filetype, "FileTypeJPGOptions",
                       formatSettingValue(o.fileTypeJPGOptions()),
                       rangeText(r::kJpegQuality) + " (1 is the best quality)"});
    return out;
}

std::vector<SettingsProblem> checkSettings(DataSourceProtocol& owner) {
    std::vector<SettingsProblem> out;
    auto add = [&out](std::vector<SettingsProblem> more) {
        out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    // A group the owner does not have, or one without options, is passed over without a problem.
    if (auto g = owner.watermark(); g && g->options()) add(checkWatermarkOptions(*g->options()));
    if (auto g = owner.imagesSize(); g && g->options()) add(checkSizeOptions(*g->options()));
    if (auto g = owner.filetype(); g && g->options()) add(checkFiletypeOptions(*g->options()));
    return out;
}

}  // namespace bv
