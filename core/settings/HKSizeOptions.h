// The size settings: limits, percentage, export method, box colour and margin,
// and the output resolution. Every value is remembered as a preference.
//
// Thread contract: the setters run on the UI thread (or while decoding), the
// getters also on the export worker. Scalars are atomics and the colour sits
// behind a mutex, so a worker reads whole values while the UI edits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/archive/KeyedArchive.h"
#include "core/geometry/Geometry.h"
#include "core/owner/SettingsContext.h"
#include "core/text/Color.h"
#include "core/util/Observable.h"

namespace bv {

class HKSizeOptions : public archive::Codable, public Observable {
public:
    // Reads every field from the preferences, writing the defaults first where
    // a key is missing. The droplet has no "Pixels" or "Unit".
    explicit HKSizeOptions(SettingsContext ctx);
    // All fields zero, no preferences read: what decoding starts from.
    static std::shared_ptr<HKSizeOptions> blank(SettingsContext ctx);
    // Sets every decoded field through its setter, so decoding rewrites the
    // preferences. A nested colour that is not a colour archive fails the decode.
    static std::shared_ptr<HKSizeOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    bool constrainToWidth() const { return constrainToWidth_; }
    void setConstrainToWidth(bool v);
    bool constrainToHeight() const { return constrainToHeight_; }
    void setConstrainToHeight(bool v);
    bool constrainToPercent() const { return constrainToPercent_; }
    void setConstrainToPercent(bool v);
    float width() const { return width_; }
    void setWidth(float v);
    float height() const { return height_; }
    void setHeight(float v);
    // The percentage on a 0 to 100 scale; stored (and archived) as a fraction.
    float percent() const { return percent_ * 100.0f; }
    void setPercent(float v);
    // The fraction as stored.
    float percentFraction() const { return percent_; }
    std::int32_t exportMethod() const { return exportMethod_; }
    // Announces "exportMethod".
    void setExportMethod(std::int32_t v);
    bool boxHasBGColor() const { return boxHasBGColor_; }
    void setBoxHasBGColor(bool v);
    Color bgColor() const;
    void setBgColor(const Color& c);
    std::int32_t boxMarge() const { return boxMarge_; }
    void setBoxMarge(std::int32_t v);
    // The resolution pair. The droplet has none: there these are never read,
    // written or archived, and ppi() is 72.
    std::int32_t pixels() const { return pixels_; }
    void setPixels(std::int32_t v);
    std::int32_t unit() const { return unit_; }
    void setUnit(std::int32_t v);

    // The raw values as entered, not converted.
    NSSize size() const { return {width(), height()}; }
    // Output resolution in pixels per inch.
    float ppi() const;
    // Entered values in pixels, by the application-wide display unit "unit",
    // read on every call.
    float pixelsWidth() const;
    float pixelsHeight() const;
    std::int32_t pixelsMarge() const;

    std::string description() const { return ""; }
    const SettingsContext& context() const { return ctx_; }

    std::string className() const override { return "HKSizeOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    struct BlankTag {};
    HKSizeOptions(SettingsContext ctx, BlankTag);
    float toPixels(float value) const;

    SettingsContext ctx_;
    std::atomic<bool> constrainToWidth_{false};
    std::atomic<bool> constrainToHeight_{false};
    std::atomic<bool> constrainToPercent_{false};
    std::atomic<float> width_{0.0f};
    std::atomic<float> height_{0.0f};
    std::atomic<float> percent_{0.0f};  // the fraction
    std::atomic<std::int32_t> exportMethod_{0};
    std::atomic<bool> boxHasBGColor_{false};
    mutable std::mutex colorMutex_;
    Color bgColor_{0.0, 0.0, 0.0, 0.0, false};
    std::atomic<std::int32_t> boxMarge_{0};
    std::atomic<std::int32_t> pixels_{0};
    std::atomic<std::int32_t> unit_{0};
};

}  // namespace bv
