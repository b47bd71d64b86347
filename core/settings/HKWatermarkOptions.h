// The watermark settings: the styled text, its position and margin, the box
// colour and the two switches. Every value is remembered as a preference; the
// text and the colour are stored as keyed-archive data.
//
// Thread contract: setters on the UI thread (or while decoding), getters also
// on the export worker. Scalars are atomics; text and colour sit behind a mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/archive/KeyedArchive.h"
#include "core/owner/SettingsContext.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"
#include "core/util/Observable.h"

namespace bv {

class HKWatermarkOptions : public archive::Codable, public Observable {
public:
    // Reads the four scalar preferences (writing their defaults where missing)
    // and the text and colour data (without defaults), then checkValues.
    explicit HKWatermarkOptions(SettingsContext ctx);
    // Nothing read, text and colour empty: what decoding starts from.
    static std::shared_ptr<HKWatermarkOptions> blank(SettingsContext ctx);
    // initWithAttributedString:location:marge:backgroundColor:drawBackground:drawWatermark:
    // sets the six fields through their setters in that order, then checkValues.
    static std::shared_ptr<HKWatermarkOptions> withValues(SettingsContext ctx, const AttributedString& atrStr,
                                                          std::int32_t location, float marge,
                                                          const Color& backgroundColor, bool drawBackground,
                                                          bool drawWatermark);
    // The four scalars are assigned directly (their preferences stay as they
    // are); the text and the colour go through their setters; then checkValues.
    static std::shared_ptr<HKWatermarkOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    // A new object made with withValues from this one's values, which rewrites
    // all six preferences.
    std::shared_ptr<HKWatermarkOptions> copy() const;

    AttributedString atrStr() const;
    void setAtrStr(const AttributedString& s);
    std::int32_t location() const { return location_; }
    void setLocation(std::int32_t v);
    float marge() const { return marge_; }
    void setMarge(float v);
    // White when empty (only a blank object is ever empty).
    Color backgroundColor() const;
    void setBackgroundColor(const Color& c);
    bool drawBackground() const { return drawBackground_; }
    void setDrawBackground(bool v);
    bool drawWatermark() const { return drawWatermark_; }
    // Announces "drawWatermark".
    void setDrawWatermark(bool v);

    // Fills an empty text with "MyWatermark" and an empty colour with white,
    // each through its setter.
    void checkValues();

    const SettingsContext& context() const { return ctx_; }

    std::string className() const override { return "HKWatermarkOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    struct BlankTag {};
    HKWatermarkOptions(SettingsContext ctx, BlankTag) : ctx_(std::move(ctx)) {}

    SettingsContext ctx_;
    mutable std::mutex mutex_;
    AttributedString atrStr_;
    std::optional<Color> backgroundColor_;
    std::atomic<std::int32_t> location_{0};
    std::atomic<float> marge_{0.0f};
    std::atomic<bool> drawBackground_{false};
    std::atomic<bool> drawWatermark_{false};
};

}  // namespace bv
