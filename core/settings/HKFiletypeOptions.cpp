/*
 * Defines the stored fields of the file-type options and the ways to make such an object: filled
 * from the preferences, blank, or decoded from an archive. The getters and setters reach a value
 * by its Field enumerator, which is its position in the table here, so the table and the enum must
 * change together. Two percentages are computed from stored fractions on demand and are not stored
 * themselves.
 */
#include "core/settings/HKFiletypeOptions.h"

#include <cmath>

namespace bv {

namespace {

// A field that settings files written before it existed do not hold.
FieldDescription added(const char* name, const char* key, FieldType type, FieldValue defaultValue) {
    // One key serves both the archive and the preferences. The last flag makes an archive without
    // the key yield the default: a missing "FileTypeWEBPEffort" gives 4, not 0.
    return {.name = name,
            .archiveKey = key,
            .preferenceKey = key,
            .type = type,
            .defaultValue = std::move(defaultValue),
            .missingDecodesAsDefault = true};
}

}  // namespace

// Row order is the order of the Field enum: kFileTypeJPGOptions is 5 and must be the sixth row.
// Each default must have the C++ type that its getter asks for, hence the explicit std::int32_t
// and the f suffixes. The extra string in two rows names the percentage that changes along with
// the fraction.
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
        // The defaults of the newer types are libvips' own, so that a file
        // comes out as vips writes it unless asked otherwise; the JPEG XL
        // quality 0.9 is libvips' distance of 1.
        added("fileTypeWEBPOptions", "FileTypeWEBPOptions", FieldType::Float, 0.75f),
        added("fileTypeWEBPLossless", "FileTypeWEBPLossless", FieldType::Bool, false),
        added("fileTypeWEBPEffort", "FileTypeWEBPEffort", FieldType::Int32, std::int32_t{4}),
        added("fileTypeAVIFOptions", "FileTypeAVIFOptions", FieldType::Float, 0.5f),
        added("fileTypeAVIFLossless", "FileTypeAVIFLossless", FieldType::Bool, false),
        added("fileTypeAVIFSpeed", "FileTypeAVIFSpeed", FieldType::Int32, std::int32_t{5}),
        added("fileTypeHEICOptions", "FileTypeHEICOptions", FieldType::Float, 0.5f),
        added("fileTypeJXLOptions", "FileTypeJXLOptions", FieldType::Float, 0.9f),
        added("fileTypeJXLDistance", "FileTypeJXLDistance", FieldType::Float, 0.0f),
        added("fileTypeJXLLossless", "FileTypeJXLLossless", FieldType::Bool, false),
        added("fileTypeJXLEffort", "FileTypeJXLEffort", FieldType::Int32, std::int32_t{7}),
        added("maxFileSize", "MaxFileSize", FieldType::Int32, std::int32_t{0}),
    };
    return fields;
}

HKFiletypeOptions::HKFiletypeOptions(SettingsContext ctx)
    : OptionsObject(std::move(ctx), fieldDescriptions()) {
    // Runs once the base class has its fields; the blank constructor leaves this step out.
    loadFromPreferences();
}

std::shared_ptr<HKFiletypeOptions> HKFiletypeOptions::blank(SettingsContext ctx) {
    // The tagged constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<HKFiletypeOptions>(new HKFiletypeOptions(std::move(ctx), BlankTag{}));
}

std::shared_ptr<HKFiletypeOptions> HKFiletypeOptions::initWithCoder(archive::Decoder& coder,
                                                                    SettingsContext ctx) {
    // Starts from a blank object, so the stored preferences are not loaded first only to be
    // replaced by the archive's values.
    auto o = blank(std::move(ctx));
    o->decodeFields(coder);
    return o;
}

float HKFiletypeOptions::fileTypeJPGOptionsMul100() const {
    // The fraction is cut off, not rounded: 0.759 gives 75 and 0.5 gives 50. Setting the result
    // back can therefore lower the stored value.
    return std::trunc(fileTypeJPGOptions() * 100.0f);
}
float HKFiletypeOptions::fileTypeTIFFOptionsMul100() const {
    return std::trunc(fileTypeTIFFOptions() * 100.0f);
}

}  // namespace bv
