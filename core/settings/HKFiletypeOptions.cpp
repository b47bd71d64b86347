#include "core/settings/HKFiletypeOptions.h"

#include <cmath>

namespace bv {

const std::vector<FieldDescription>& HKFiletypeOptions::fieldDescriptions() {
    // The droplet shows no controls, so nothing there follows the percentages.
    static const std::vector<FieldDescription> fields{
        {"convertImage", "ConvertImage", "ConvertImage", FieldType::Bool, true},
        {"fileType", "FileType", "FileType", FieldType::Int32, std::int32_t{0}},
        {"fileTypeGIFOptions", "FileTypeGIFOptions", "FileTypeGIFOptions", FieldType::Bool, true},
        {"fileTypeTIFFFactorOptions", "FileTypeTIFFFactorOptions", "FileTypeTIFFFactorOptions",
         FieldType::Float, 1.0f},
        {"fileOptions", "FileOptions", "FileOptions", FieldType::Float, 1.0f},
        {"fileTypeJPGOptions", "FileTypeJPGOptions", "FileTypeJPGOptions", FieldType::Float, 1.0f,
         "fileTypeJPGOptionsMul100"},
        {"fileTypeTIFFOptions", "FileTypeTIFFOptions", "FileTypeTIFFOptions", FieldType::Float, 1.0f,
         "fileTypeTIFFOptionsMul100"},
        {"fileTypePNGOptions", "FileTypePNGOptions", "FileTypePNGOptions", FieldType::Bool, true},
        {"progressive", "progressive", "progressive", FieldType::Bool, true},
    };
    return fields;
}

HKFiletypeOptions::HKFiletypeOptions(SettingsContext ctx)
    : OptionsObject(std::move(ctx), fieldDescriptions()) {
    loadFromPreferences();
}

std::shared_ptr<HKFiletypeOptions> HKFiletypeOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKFiletypeOptions>(new HKFiletypeOptions(std::move(ctx), BlankTag{}));
}

std::shared_ptr<HKFiletypeOptions> HKFiletypeOptions::initWithCoder(archive::Decoder& coder,
                                                                    SettingsContext ctx) {
    auto o = blank(std::move(ctx));
    o->decodeFields(coder);
    return o;
}

float HKFiletypeOptions::fileTypeJPGOptionsMul100() const {
    return std::trunc(fileTypeJPGOptions() * 100.0f);
}
float HKFiletypeOptions::fileTypeTIFFOptionsMul100() const {
    return std::trunc(fileTypeTIFFOptions() * 100.0f);
}

}  // namespace bv
