// The output file type and the encoder's options. Every value is remembered as
// a preference under the key that also names it in archives.
//
// Thread contract: as every options object (core/options/OptionsObject.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/options/OptionsObject.h"
#include "core/owner/SettingsContext.h"

namespace bv {

class HKFiletypeOptions : public OptionsObject {
public:
    enum Field : std::size_t {
        kConvertImage,
        kFileType,
        kFileTypeGIFOptions,
        kFileTypeTIFFFactorOptions,
        kFileOptions,
        kFileTypeJPGOptions,
        kFileTypeTIFFOptions,
        kFileTypePNGOptions,
        kProgressive,
        // Added after the fields above: archives written before hold none of
        // them, and decode them as their defaults.
        kFileTypeWEBPOptions,
        kFileTypeWEBPLossless,
        kFileTypeWEBPEffort,
        kFileTypeAVIFOptions,
        kFileTypeAVIFLossless,
        kFileTypeAVIFSpeed,
        kFileTypeHEICOptions,
        kFileTypeJXLOptions,
        kFileTypeJXLDistance,
        kFileTypeJXLLossless,
        kFileTypeJXLEffort,
        kMaxFileSize,
    };
    // In archive order.
    static const std::vector<FieldDescription>& fieldDescriptions();

    explicit HKFiletypeOptions(SettingsContext ctx);
    static std::shared_ptr<HKFiletypeOptions> blank(SettingsContext ctx);
    // Every decoded value goes through its setter, so decoding rewrites the
    // preferences; a missing key decodes as NO or 0.
    static std::shared_ptr<HKFiletypeOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    // Every setter announces its field's name.
    bool convertImage() const { return get<bool>(kConvertImage); }
    void setConvertImage(bool v) { setValue(kConvertImage, v); }
    std::int32_t fileType() const { return get<std::int32_t>(kFileType); }
    void setFileType(std::int32_t v) { setValue(kFileType, v); }
    bool fileTypeGIFOptions() const { return get<bool>(kFileTypeGIFOptions); }
    void setFileTypeGIFOptions(bool v) { setValue(kFileTypeGIFOptions, v); }
    float fileTypeTIFFFactorOptions() const { return get<float>(kFileTypeTIFFFactorOptions); }
    void setFileTypeTIFFFactorOptions(float v) { setValue(kFileTypeTIFFFactorOptions, v); }
    float fileOptions() const { return get<float>(kFileOptions); }
    void setFileOptions(float v) { setValue(kFileOptions, v); }
    float fileTypeJPGOptions() const { return get<float>(kFileTypeJPGOptions); }
    // Also announces "fileTypeJPGOptionsMul100" (not in the droplet).
    void setFileTypeJPGOptions(float v) { setValue(kFileTypeJPGOptions, v); }
    float fileTypeTIFFOptions() const { return get<float>(kFileTypeTIFFOptions); }
    // Also announces "fileTypeTIFFOptionsMul100" (not in the droplet).
    void setFileTypeTIFFOptions(float v) { setValue(kFileTypeTIFFOptions, v); }
    bool fileTypePNGOptions() const { return get<bool>(kFileTypePNGOptions); }
    void setFileTypePNGOptions(bool v) { setValue(kFileTypePNGOptions, v); }
    bool progressive() const { return get<bool>(kProgressive); }
    void setProgressive(bool v) { setValue(kProgressive, v); }

    // Qualities are fractions from 0 to 1 as the JPEG's, 1 the best.
    float fileTypeWEBPOptions() const { return get<float>(kFileTypeWEBPOptions); }
    void setFileTypeWEBPOptions(float v) { setValue(kFileTypeWEBPOptions, v); }
    bool fileTypeWEBPLossless() const { return get<bool>(kFileTypeWEBPLossless); }
    void setFileTypeWEBPLossless(bool v) { setValue(kFileTypeWEBPLossless, v); }
    // 0 (fastest) to 6 (smallest).
    std::int32_t fileTypeWEBPEffort() const { return get<std::int32_t>(kFileTypeWEBPEffort); }
    void setFileTypeWEBPEffort(std::int32_t v) { setValue(kFileTypeWEBPEffort, v); }
    float fileTypeAVIFOptions() const { return get<float>(kFileTypeAVIFOptions); }
    void setFileTypeAVIFOptions(float v) { setValue(kFileTypeAVIFOptions, v); }
    bool fileTypeAVIFLossless() const { return get<bool>(kFileTypeAVIFLossless); }
    void setFileTypeAVIFLossless(bool v) { setValue(kFileTypeAVIFLossless, v); }
    // 0 (slowest, smallest) to 9 (fastest).
    std::int32_t fileTypeAVIFSpeed() const { return get<std::int32_t>(kFileTypeAVIFSpeed); }
    void setFileTypeAVIFSpeed(std::int32_t v) { setValue(kFileTypeAVIFSpeed, v); }
    float fileTypeHEICOptions() const { return get<float>(kFileTypeHEICOptions); }
    void setFileTypeHEICOptions(float v) { setValue(kFileTypeHEICOptions, v); }
    float fileTypeJXLOptions() const { return get<float>(kFileTypeJXLOptions); }
    void setFileTypeJXLOptions(float v) { setValue(kFileTypeJXLOptions, v); }
    // The butteraugli distance, 0.1 to 15 (1 is visually lossless); 0: the
    // distance follows from the quality.
    float fileTypeJXLDistance() const { return get<float>(kFileTypeJXLDistance); }
    void setFileTypeJXLDistance(float v) { setValue(kFileTypeJXLDistance, v); }
    bool fileTypeJXLLossless() const { return get<bool>(kFileTypeJXLLossless); }
    void setFileTypeJXLLossless(bool v) { setValue(kFileTypeJXLLossless, v); }
    // 3 (fastest) to 9 (smallest).
    std::int32_t fileTypeJXLEffort() const { return get<std::int32_t>(kFileTypeJXLEffort); }
    void setFileTypeJXLEffort(std::int32_t v) { setValue(kFileTypeJXLEffort, v); }
    // The largest file to write, in bytes; 0: no limit.
    std::int32_t maxFileSize() const { return get<std::int32_t>(kMaxFileSize); }
    void setMaxFileSize(std::int32_t v) { setValue(kMaxFileSize, v); }

    // The fractions as whole percentages, truncated toward zero.
    float fileTypeJPGOptionsMul100() const;
    float fileTypeTIFFOptionsMul100() const;
    // Store percent / 100 through the plain setters, which announce both.
    void setFileTypeJPGOptionsMul100(float percent) { setFileTypeJPGOptions(percent / 100.0f); }
    void setFileTypeTIFFOptionsMul100(float percent) { setFileTypeTIFFOptions(percent / 100.0f); }

    std::string description() const { return ""; }

    std::string className() const override { return "HKFiletypeOptions"; }

private:
    struct BlankTag {};
    HKFiletypeOptions(SettingsContext ctx, BlankTag) : OptionsObject(std::move(ctx), fieldDescriptions()) {}
};

}  // namespace bv
