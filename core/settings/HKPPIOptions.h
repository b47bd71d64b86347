// A stand-alone resolution pair sharing the size group's preferences
// ("Pixels", "Unit") and archive keys.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/archive/KeyedArchive.h"
#include "core/owner/SettingsContext.h"
#include "core/util/Observable.h"

namespace bv {

// The public constructor loads the saved pair, whereas blank() gives the decoder an object to
// fill.
class HKPPIOptions : public archive::Codable, public Observable {
public:
    explicit HKPPIOptions(SettingsContext ctx);
    static std::shared_ptr<HKPPIOptions> blank(SettingsContext ctx);
    static std::shared_ptr<HKPPIOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    std::int32_t pixels() const { return pixels_; }
    void setPixels(std::int32_t v);
    std::int32_t unit() const { return unit_; }
    void setUnit(std::int32_t v);
    // Whole pixels per inch: pixels; pixels x 2.54 truncated; or 72.
    std::int32_t ppi() const;

    std::string className() const override { return "HKPPIOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    // Serves only to select the constructor that loads no preferences; as the tag is private,
    // outside code has to go through blank().
    struct BlankTag {};
    HKPPIOptions(SettingsContext ctx, BlankTag) : ctx_(std::move(ctx)) {}

    SettingsContext ctx_;
    // Both fields start at zero, so ppi() on a blank object is 0 until values are set, not 72.
    std::atomic<std::int32_t> pixels_{0};
    std::atomic<std::int32_t> unit_{0};
};

// Owns one options object that can be swapped as a whole. options() returns a shared pointer, so a
// caller holding one keeps its object alive after setOptions puts another in place.
class HKPPI {
public:
    explicit HKPPI(SettingsContext ctx) : options_(std::make_shared<HKPPIOptions>(std::move(ctx))) {}
    std::shared_ptr<HKPPIOptions> options() const;
    void setOptions(std::shared_ptr<HKPPIOptions> options);

private:
    // Mutable so that a const method such as options() can lock it.
    mutable std::mutex mutex_;
    std::shared_ptr<HKPPIOptions> options_;
};

}  // namespace bv
