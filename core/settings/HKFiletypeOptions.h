// The output file type and the encoder's options. Every value is remembered as
// a preference under the key that also names it in archives.
//
// Thread contract: setters on the UI thread (or while decoding), getters also
// on the export worker; every field is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/archive/KeyedArchive.h"
#include "core/owner/SettingsContext.h"
#include "core/util/Observable.h"

namespace bv {

class HKFiletypeOptions : public archive::Codable, public Observable {
public:
    explicit HKFiletypeOptions(SettingsContext ctx);
    static std::shared_ptr<HKFiletypeOptions> blank(SettingsContext ctx);
    // Every decoded value goes through its setter, so decoding rewrites the
    // preferences; a missing key decodes as NO or 0.
    static std::shared_ptr<HKFiletypeOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    bool convertImage() const { return convertImage_; }
    void setConvertImage(bool v);
    std::int32_t fileType() const { return fileType_; }
    void setFileType(std::int32_t v);
    bool fileTypeGIFOptions() const { return fileTypeGIFOptions_; }
    void setFileTypeGIFOptions(bool v);
    float fileTypeTIFFFactorOptions() const { return fileTypeTIFFFactorOptions_; }
    void setFileTypeTIFFFactorOptions(float v);
    float fileOptions() const { return fileOptions_; }
    void setFileOptions(float v);
    float fileTypeJPGOptions() const { return fileTypeJPGOptions_; }
    // Announces "fileTypeJPGOptionsMul100" (not in the droplet).
    void setFileTypeJPGOptions(float v);
    float fileTypeTIFFOptions() const { return fileTypeTIFFOptions_; }
    // Announces "fileTypeTIFFOptionsMul100" (not in the droplet).
    void setFileTypeTIFFOptions(float v);
    bool fileTypePNGOptions() const { return fileTypePNGOptions_; }
    void setFileTypePNGOptions(bool v);
    bool progressive() const { return progressive_; }
    void setProgressive(bool v);

    // The fractions as whole percentages, truncated toward zero.
    float fileTypeJPGOptionsMul100() const;
    float fileTypeTIFFOptionsMul100() const;
    // Store percent / 100, announcing the plain property.
    void setFileTypeJPGOptionsMul100(float percent);
    void setFileTypeTIFFOptionsMul100(float percent);

    std::string description() const { return ""; }
    const SettingsContext& context() const { return ctx_; }

    std::string className() const override { return "HKFiletypeOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    struct BlankTag {};
    HKFiletypeOptions(SettingsContext ctx, BlankTag) : ctx_(std::move(ctx)) {}

    SettingsContext ctx_;
    std::atomic<bool> convertImage_{false};
    std::atomic<std::int32_t> fileType_{0};
    std::atomic<bool> fileTypeGIFOptions_{false};
    std::atomic<float> fileTypeTIFFFactorOptions_{0.0f};
    std::atomic<float> fileOptions_{0.0f};
    std::atomic<float> fileTypeJPGOptions_{0.0f};
    std::atomic<float> fileTypeTIFFOptions_{0.0f};
    std::atomic<bool> fileTypePNGOptions_{false};
    std::atomic<bool> progressive_{false};
};

}  // namespace bv
