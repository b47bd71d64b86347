#include "core/settings/HKFiletypeOptions.h"

#include <cmath>

namespace bv {

HKFiletypeOptions::HKFiletypeOptions(SettingsContext ctx) : ctx_(std::move(ctx)) {
    Preferences& p = *ctx_.prefs;
    convertImage_ = p.registerBool(true, "ConvertImage");
    fileType_ = p.registerInt(0, "FileType");
    fileTypeGIFOptions_ = p.registerBool(true, "FileTypeGIFOptions");
    fileTypeTIFFFactorOptions_ = p.registerFloat(1.0f, "FileTypeTIFFFactorOptions");
    fileOptions_ = p.registerFloat(1.0f, "FileOptions");
    fileTypeJPGOptions_ = p.registerFloat(1.0f, "FileTypeJPGOptions");
    fileTypeTIFFOptions_ = p.registerFloat(1.0f, "FileTypeTIFFOptions");
    fileTypePNGOptions_ = p.registerBool(true, "FileTypePNGOptions");
    progressive_ = p.registerBool(true, "progressive");
}

std::shared_ptr<HKFiletypeOptions> HKFiletypeOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKFiletypeOptions>(new HKFiletypeOptions(std::move(ctx), BlankTag{}));
}

void HKFiletypeOptions::setConvertImage(bool v) {
    convertImage_ = v;
    ctx_.prefs->saveBool(v, "ConvertImage");
}

void HKFiletypeOptions::setFileType(std::int32_t v) {
    fileType_ = v;
    ctx_.prefs->saveInt(v, "FileType");
}

void HKFiletypeOptions::setFileTypeGIFOptions(bool v) {
    fileTypeGIFOptions_ = v;
    ctx_.prefs->saveBool(v, "FileTypeGIFOptions");
}

void HKFiletypeOptions::setFileTypeTIFFFactorOptions(float v) {
    fileTypeTIFFFactorOptions_ = v;
    ctx_.prefs->saveFloat(v, "FileTypeTIFFFactorOptions");
}

void HKFiletypeOptions::setFileOptions(float v) {
    fileOptions_ = v;
    ctx_.prefs->saveFloat(v, "FileOptions");
}

void HKFiletypeOptions::setFileTypeJPGOptions(float v) {
    // The droplet shows no controls, so nothing follows the percentage there.
    const bool announce = !ctx_.isDroplet();
    if (announce) willChangeValueForKey("fileTypeJPGOptionsMul100");
    fileTypeJPGOptions_ = v;
    ctx_.prefs->saveFloat(v, "FileTypeJPGOptions");
    if (announce) didChangeValueForKey("fileTypeJPGOptionsMul100");
}

void HKFiletypeOptions::setFileTypeTIFFOptions(float v) {
    const bool announce = !ctx_.isDroplet();
    if (announce) willChangeValueForKey("fileTypeTIFFOptionsMul100");
    fileTypeTIFFOptions_ = v;
    ctx_.prefs->saveFloat(v, "FileTypeTIFFOptions");
    if (announce) didChangeValueForKey("fileTypeTIFFOptionsMul100");
}

void HKFiletypeOptions::setFileTypePNGOptions(bool v) {
    fileTypePNGOptions_ = v;
    ctx_.prefs->saveBool(v, "FileTypePNGOptions");
}

void HKFiletypeOptions::setProgressive(bool v) {
    progressive_ = v;
    ctx_.prefs->saveBool(v, "progressive");
}

float HKFiletypeOptions::fileTypeJPGOptionsMul100() const {
    return std::trunc(fileTypeJPGOptions() * 100.0f);
}
float HKFiletypeOptions::fileTypeTIFFOptionsMul100() const {
    return std::trunc(fileTypeTIFFOptions() * 100.0f);
}

void HKFiletypeOptions::setFileTypeJPGOptionsMul100(float percent) {
    willChangeValueForKey("fileTypeJPGOptions");
    setFileTypeJPGOptions(percent / 100.0f);
    didChangeValueForKey("fileTypeJPGOptions");
}

void HKFiletypeOptions::setFileTypeTIFFOptionsMul100(float percent) {
    willChangeValueForKey("fileTypeTIFFOptions");
    setFileTypeTIFFOptions(percent / 100.0f);
    didChangeValueForKey("fileTypeTIFFOptions");
}

void HKFiletypeOptions::encodeWithCoder(archive::Encoder& coder) const {
    coder.encodeBool("ConvertImage", convertImage());
    coder.encodeInt32("FileType", fileType());
    coder.encodeBool("FileTypeGIFOptions", fileTypeGIFOptions());
    coder.encodeFloat("FileTypeTIFFFactorOptions", fileTypeTIFFFactorOptions());
    coder.encodeFloat("FileOptions", fileOptions());
    coder.encodeFloat("FileTypeJPGOptions", fileTypeJPGOptions());
    coder.encodeFloat("FileTypeTIFFOptions", fileTypeTIFFOptions());
    coder.encodeBool("FileTypePNGOptions", fileTypePNGOptions());
    coder.encodeBool("progressive", progressive());
}

std::shared_ptr<HKFiletypeOptions> HKFiletypeOptions::initWithCoder(archive::Decoder& coder,
                                                                    SettingsContext ctx) {
    auto o = blank(std::move(ctx));
    o->setConvertImage(coder.decodeBool("ConvertImage"));
    o->setFileType(coder.decodeInt32("FileType"));
    o->setFileTypeGIFOptions(coder.decodeBool("FileTypeGIFOptions"));
    o->setFileTypeTIFFFactorOptions(coder.decodeFloat("FileTypeTIFFFactorOptions"));
    o->setFileOptions(coder.decodeFloat("FileOptions"));
    o->setFileTypeJPGOptions(coder.decodeFloat("FileTypeJPGOptions"));
    o->setFileTypeTIFFOptions(coder.decodeFloat("FileTypeTIFFOptions"));
    o->setFileTypePNGOptions(coder.decodeBool("FileTypePNGOptions"));
    o->setProgressive(coder.decodeBool("progressive"));
    return o;
}

}  // namespace bv
