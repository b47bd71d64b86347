#include "core/settings/HKSizeOptions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/settings/SettingsCoding.h"

namespace bv {
namespace {

constexpr const char* kBgColorKey = "ExportInBoxBGColor";

// Truncated toward zero; a margin from a settings file too large for an int
// is held at the int's ends rather than left to an undefined conversion.
std::int32_t truncated(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(std::clamp(v, lo, hi)));
}

}  // namespace

HKSizeOptions::HKSizeOptions(SettingsContext ctx, BlankTag) : ctx_(std::move(ctx)) {}

std::shared_ptr<HKSizeOptions> HKSizeOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKSizeOptions>(new HKSizeOptions(std::move(ctx), BlankTag{}));
}

HKSizeOptions::HKSizeOptions(SettingsContext ctx) : ctx_(std::move(ctx)) {
    Preferences& p = *ctx_.prefs;
    constrainToWidth_ = p.registerBool(true, "ConstrainWidth");
    constrainToHeight_ = p.registerBool(true, "ConstrainHeight");
    constrainToPercent_ = p.registerBool(false, "ConstrainPercent");
    width_ = p.registerFloat(1024.0f, "Width");
    height_ = p.registerFloat(768.0f, "Height");
    percent_ = p.registerFloat(0.75f, "Percent");
    exportMethod_ = p.registerInt(0, "ExportMethod");
    boxHasBGColor_ = p.registerBool(false, "BoxHasBGColor");
    auto stored = p.registerObject(plist::Value(archiveColor(Color::white())), kBgColorKey);
    // A stored value we cannot read is no reason to fail: the box stays white.
    bgColor_ = Color::white();
    if (stored && stored->isData()) {
        if (auto c = unarchiveColor(stored->data())) bgColor_ = *c;
    }
    boxMarge_ = p.registerInt(10, "BoxMarge");
    if (!ctx_.isDroplet()) {
        pixels_ = p.registerInt(72, "Pixels");
        unit_ = p.registerInt(0, "Unit");
    } else {
        pixels_ = 72;
    }
}

void HKSizeOptions::setConstrainToWidth(bool v) {
    constrainToWidth_ = v;
    ctx_.prefs->saveBool(v, "ConstrainWidth");
}

void HKSizeOptions::setConstrainToHeight(bool v) {
    constrainToHeight_ = v;
    ctx_.prefs->saveBool(v, "ConstrainHeight");
}

void HKSizeOptions::setConstrainToPercent(bool v) {
    constrainToPercent_ = v;
    ctx_.prefs->saveBool(v, "ConstrainPercent");
}

void HKSizeOptions::setWidth(float v) {
    width_ = v;
    ctx_.prefs->saveFloat(v, "Width");
}

void HKSizeOptions::setHeight(float v) {
    height_ = v;
    ctx_.prefs->saveFloat(v, "Height");
}

void HKSizeOptions::setPercent(float v) {
    const float fraction = v / 100.0f;
    percent_ = fraction;
    ctx_.prefs->saveFloat(fraction, "Percent");
}

void HKSizeOptions::setExportMethod(std::int32_t v) {
    willChangeValueForKey("exportMethod");
    exportMethod_ = v;
    ctx_.prefs->saveInt(v, "ExportMethod");
    didChangeValueForKey("exportMethod");
}

void HKSizeOptions::setBoxHasBGColor(bool v) {
    boxHasBGColor_ = v;
    ctx_.prefs->saveBool(v, "BoxHasBGColor");
}

Color HKSizeOptions::bgColor() const {
    std::lock_guard lock(colorMutex_);
    return bgColor_;
}

void HKSizeOptions::setBgColor(const Color& c) {
    {
        std::lock_guard lock(colorMutex_);
        bgColor_ = c;
    }
    ctx_.prefs->saveObject(plist::Value(archiveColor(c)), kBgColorKey);
}

void HKSizeOptions::setBoxMarge(std::int32_t v) {
    boxMarge_ = v;
    ctx_.prefs->saveInt(v, "BoxMarge");
}

void HKSizeOptions::setPixels(std::int32_t v) {
    pixels_ = v;
    if (!ctx_.isDroplet()) ctx_.prefs->saveInt(v, "Pixels");
}

void HKSizeOptions::setUnit(std::int32_t v) {
    unit_ = v;
    if (!ctx_.isDroplet()) ctx_.prefs->saveInt(v, "Unit");
}

float HKSizeOptions::ppi() const {
    if (ctx_.isDroplet()) return 72.0f;
    switch (unit_.load()) {
        case 0:
            return static_cast<float>(pixels_.load());
        case 1:
            return static_cast<float>(pixels_.load() * 2.54);
        default:
            return 72.0f;
    }
}

// Display unit to pixels: inches multiply by the resolution in single
// precision; centimetres then divide by 2.54 in double precision.
float HKSizeOptions::toPixels(float value) const {
    if (ctx_.isDroplet()) return value;
    switch (ctx_.prefs->intForKey("unit")) {
        case 1:
            return ppi() * value;
        case 2:
            return static_cast<float>(static_cast<double>(ppi() * value) / 2.54);
        default:
            return value;
    }
}

float HKSizeOptions::pixelsWidth() const { return toPixels(width()); }
float HKSizeOptions::pixelsHeight() const { return toPixels(height()); }

std::int32_t HKSizeOptions::pixelsMarge() const {
    const std::int32_t marge = boxMarge();
    if (ctx_.isDroplet()) return marge;
    switch (ctx_.prefs->intForKey("unit")) {
        case 1:
            return truncated(static_cast<float>(marge) * ppi());
        case 2:
            return truncated(static_cast<double>(static_cast<float>(marge) * ppi()) / 2.54);
        default:
            return marge;
    }
}

void HKSizeOptions::encodeWithCoder(archive::Encoder& coder) const {
    coder.encodeBool("constrainToWidth", constrainToWidth());
    coder.encodeBool("constrainToHeight", constrainToHeight());
    coder.encodeBool("constrainToPercent", constrainToPercent());
    coder.encodeFloat("width", width());
    coder.encodeFloat("height", height());
    coder.encodeFloat("percent", percentFraction());
    coder.encodeInt32("exportMethod", exportMethod());
    coder.encodeBool("boxHasBGColor", boxHasBGColor());
    coder.encodeObject("bgColor", archive::Object(archiveColor(bgColor())));
    coder.encodeInt32("boxMarge", boxMarge());
    if (!ctx_.isDroplet()) {
        coder.encodeInt32("Pixels", pixels());
        coder.encodeInt32("Unit", unit());
    }
}

std::shared_ptr<HKSizeOptions> HKSizeOptions::initWithCoder(archive::Decoder& coder, SettingsContext ctx) {
    auto o = blank(std::move(ctx));
    o->setConstrainToWidth(coder.decodeBool("constrainToWidth"));
    o->setConstrainToHeight(coder.decodeBool("constrainToHeight"));
    o->setConstrainToPercent(coder.decodeBool("constrainToPercent"));
    o->setWidth(coder.decodeFloat("width"));
    o->setHeight(coder.decodeFloat("height"));
    // The archive holds the fraction; the setter takes the percentage.
    o->setPercent(coder.decodeFloat("percent") * 100.0f);
    o->setExportMethod(coder.decodeInt32("exportMethod"));
    o->setBoxHasBGColor(coder.decodeBool("boxHasBGColor"));
    // An archive without a box colour gets the default white rather than no colour.
    o->setBgColor(decodeNestedColor(coder, "bgColor").value_or(Color::white()));
    o->setBoxMarge(coder.decodeInt32("boxMarge"));
    if (!o->ctx_.isDroplet()) {
        o->setPixels(coder.decodeInt32("Pixels"));
        o->setUnit(coder.decodeInt32("Unit"));
    }
    return o;
}

}  // namespace bv
