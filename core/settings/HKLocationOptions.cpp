#include "core/settings/HKLocationOptions.h"

namespace bv {

HKLocationOptions::HKLocationOptions(SettingsContext ctx) : ctx_(std::move(ctx)) {
    Preferences& p = *ctx_.prefs;
    locationOption_ = p.registerInt(0, "LocationOption");
    removeOriginal_ = p.registerBool(false, "RemoveOriginal");
    rememberSubfolders_ = p.registerBool(false, "RememberSubfolders");
}

std::shared_ptr<HKLocationOptions> HKLocationOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKLocationOptions>(new HKLocationOptions(std::move(ctx), BlankTag{}));
}

void HKLocationOptions::setLocationOption(std::int32_t v) {
    locationOption_ = v;
    ctx_.prefs->saveInt(v, "LocationOption");
}

void HKLocationOptions::setRemoveOriginal(bool v) {
    removeOriginal_ = v;
    ctx_.prefs->saveBool(v, "RemoveOriginal");
}

void HKLocationOptions::setRememberSubfolders(bool v) {
    rememberSubfolders_ = v;
    ctx_.prefs->saveBool(v, "RememberSubfolders");
}

std::string HKLocationOptions::description() const {
    return "HKLocationOptions:\n(int)LocationOption: " + std::to_string(locationOption()) +
           " \n(BOOL)removeOriginal:\t" + std::to_string(removeOriginal() ? 1 : 0) +
           " \n(BOOL)rememberSubFolders:\t" + std::to_string(rememberSubfolders() ? 1 : 0) + " ";
}

void HKLocationOptions::encodeWithCoder(archive::Encoder& coder) const {
    coder.encodeInt32("locationOption", locationOption());
    coder.encodeBool("removeOriginal", removeOriginal());
    coder.encodeBool("rememberSubfolders", rememberSubfolders());
}

std::shared_ptr<HKLocationOptions> HKLocationOptions::initWithCoder(archive::Decoder& coder,
                                                                    SettingsContext ctx) {
    auto o = blank(std::move(ctx));
    o->setLocationOption(coder.decodeInt32("locationOption"));
    o->setRemoveOriginal(coder.decodeBool("removeOriginal"));
    o->setRememberSubfolders(coder.decodeBool("rememberSubfolders"));
    return o;
}

}  // namespace bv
