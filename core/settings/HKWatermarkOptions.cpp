#include "core/settings/HKWatermarkOptions.h"

#include "core/settings/SettingsCoding.h"

namespace bv {
namespace {

constexpr const char* kAtrStrKey = "WatermarkAtrStr";
constexpr const char* kBackgroundColorKey = "WatermarkBackgroundColor";
constexpr const char* kDefaultText = "MyWatermark";

}  // namespace

HKWatermarkOptions::HKWatermarkOptions(SettingsContext ctx) : ctx_(std::move(ctx)) {
    Preferences& p = *ctx_.prefs;
    marge_ = p.registerFloat(0.05f, "WatermarkMarge");
    location_ = p.registerInt(1, "WatermarkLocation");
    drawWatermark_ = p.registerBool(false, "WatermarkDrawWatermark");
    drawBackground_ = p.registerBool(false, "WatermarkDrawBackground");
    // No defaults for these two: an absent or unreadable value leaves the
    // field empty and checkValues stores the default.
    if (auto v = p.objectForKey(kBackgroundColorKey); v && v->isData()) {
        if (auto c = unarchiveColor(v->data())) backgroundColor_ = *c;
    }
    if (auto v = p.objectForKey(kAtrStrKey); v && v->isData()) {
        if (auto s = unarchiveAttributedString(v->data())) atrStr_ = *s;
    }
    checkValues();
}

std::shared_ptr<HKWatermarkOptions> HKWatermarkOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKWatermarkOptions>(new HKWatermarkOptions(std::move(ctx), BlankTag{}));
}

std::shared_ptr<HKWatermarkOptions> HKWatermarkOptions::withValues(SettingsContext ctx,
                                                                   const AttributedString& atrStr,
                                                                   std::int32_t location, float marge,
                                                                   const Color& backgroundColor,
                                                                   bool drawBackground, bool drawWatermark) {
    auto o = blank(std::move(ctx));
    o->setAtrStr(atrStr);
    o->setLocation(location);
    o->setMarge(marge);
    o->setBackgroundColor(backgroundColor);
    o->setDrawBackground(drawBackground);
    o->setDrawWatermark(drawWatermark);
    o->checkValues();
    return o;
}

std::shared_ptr<HKWatermarkOptions> HKWatermarkOptions::copy() const {
    return withValues(ctx_, atrStr(), location(), marge(), backgroundColor(), drawBackground(),
                      drawWatermark());
}

AttributedString HKWatermarkOptions::atrStr() const {
    std::lock_guard lock(mutex_);
    return atrStr_;
}

void HKWatermarkOptions::setAtrStr(const AttributedString& s) {
    {
        std::lock_guard lock(mutex_);
        atrStr_ = s;
    }
    ctx_.prefs->saveObject(plist::Value(archiveAttributedString(s)), kAtrStrKey);
}

void HKWatermarkOptions::setLocation(std::int32_t v) {
    location_ = v;
    ctx_.prefs->saveInt(v, "WatermarkLocation");
}

void HKWatermarkOptions::setMarge(float v) {
    marge_ = v;
    ctx_.prefs->saveFloat(v, "WatermarkMarge");
}

Color HKWatermarkOptions::backgroundColor() const {
    std::lock_guard lock(mutex_);
    return backgroundColor_.value_or(Color::white());
}

void HKWatermarkOptions::setBackgroundColor(const Color& c) {
    {
        std::lock_guard lock(mutex_);
        backgroundColor_ = c;
    }
    ctx_.prefs->saveObject(plist::Value(archiveColor(c)), kBackgroundColorKey);
}

void HKWatermarkOptions::setDrawBackground(bool v) {
    drawBackground_ = v;
    ctx_.prefs->saveBool(v, "WatermarkDrawBackground");
}

void HKWatermarkOptions::setDrawWatermark(bool v) {
    willChangeValueForKey("drawWatermark");
    drawWatermark_ = v;
    ctx_.prefs->saveBool(v, "WatermarkDrawWatermark");
    didChangeValueForKey("drawWatermark");
}

void HKWatermarkOptions::checkValues() {
    bool textEmpty, colorEmpty;
    {
        std::lock_guard lock(mutex_);
        textEmpty = atrStr_.empty();
        colorEmpty = !backgroundColor_.has_value();
    }
    if (textEmpty) setAtrStr(AttributedString::plain(kDefaultText));
    if (colorEmpty) setBackgroundColor(Color::white());
}

void HKWatermarkOptions::encodeWithCoder(archive::Encoder& coder) const {
    coder.encodeObject("atrStr", archive::Object(archiveAttributedString(atrStr())));
    coder.encodeInt32("location", location());
    coder.encodeFloat("marge", marge());
    coder.encodeObject("backgroundColor", archive::Object(archiveColor(backgroundColor())));
    coder.encodeBool("drawBackground", drawBackground());
    coder.encodeBool("drawWatermark", drawWatermark());
}

std::shared_ptr<HKWatermarkOptions> HKWatermarkOptions::initWithCoder(archive::Decoder& coder,
                                                                      SettingsContext ctx) {
    auto o = blank(std::move(ctx));
    o->drawWatermark_ = coder.decodeBool("drawWatermark");
    o->drawBackground_ = coder.decodeBool("drawBackground");
    o->location_ = coder.decodeInt32("location");
    o->marge_ = coder.decodeFloat("marge");
    if (auto s = decodeNestedAttributedString(coder, "atrStr")) o->setAtrStr(*s);
    if (auto c = decodeNestedColor(coder, "backgroundColor")) o->setBackgroundColor(*c);
    o->checkValues();
    return o;
}

}  // namespace bv
