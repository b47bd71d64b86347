// The variable elements of a custom name: a running number, the image's own
// name, the clock and the image's sizes. Each token gives a chip label, a
// sample for the example line and the text for one image's ImageData record.
// The class names and archive keys are part of the settings-file format.
//
// Thread contract: tokens are decoded afresh for every name, so each object is
// used by one thread at a time (the export worker for getNameWithImageData, the
// UI thread for preview and displayName). The clock seam is global and may be
// replaced from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/archive/KeyedArchive.h"
#include "core/images/ImageData.h"
#include "core/owner/SettingsContext.h"

namespace bv {

// The base of every token; not archivable itself.
class HKToken : public archive::Codable {
public:
    virtual std::string displayName() const { return ""; }
    virtual bool hasMenu() const { return false; }
    virtual std::string preview() const { return ""; }
    virtual std::string getNameWithImageData(const ImageData& data) const;
};
using HKTokenPtr = std::shared_ptr<HKToken>;

class HKNumber : public HKToken {
public:
    // The application caps the digit count at 15; the droplet does not.
    explicit HKNumber(Flavour flavour = Flavour::Application);
    static std::shared_ptr<HKNumber> initWithCoder(archive::Decoder& coder, Flavour flavour);

    std::int32_t startingNumber() const { return startingNumber_; }
    void setStartingNumber(std::int32_t n) { startingNumber_ = n; }
    std::int32_t numberOfDigits() const { return numberOfDigits_; }
    void setNumberOfDigits(std::int32_t digits);
    // n in decimal, with zeros in front of the whole text (sign included) up
    // to numberOfDigits; never cut.
    std::string generateNameWithInt(std::int64_t n) const;

    std::string displayName() const override { return "index"; }
    bool hasMenu() const override { return true; }
    std::string preview() const override;
    std::string getNameWithImageData(const ImageData& data) const override;

    std::string className() const override { return "HKNumber"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    Flavour flavour_;
    std::int32_t startingNumber_ = 1;
    std::int32_t numberOfDigits_ = 1;
};

class HKName : public HKToken {
public:
    std::string displayName() const override { return "name"; }
    std::string preview() const override { return "aName"; }
    std::string getNameWithImageData(const ImageData& data) const override;
    std::string className() const override { return "HKName"; }
    void encodeWithCoder(archive::Encoder&) const override {}
};

// Time of day, formatted by type: 0 "%I", 1 "%H", 2 "%M", 3 "%S", 4 "%F"
// (milliseconds), 5 "%p"; any other type gives nothing.
class HKTime : public HKToken {
public:
    explicit HKTime(std::int32_t type = 0) : type_(type) {}
    static std::shared_ptr<HKTime> initWithCoder(archive::Decoder& coder);

    std::int32_t type() const { return type_; }
    void setType(std::int32_t type) { type_ = type; }
    // The formatter pattern for the type (empty for an unknown type).
    std::string format() const;

    std::string displayName() const override;
    std::string preview() const override;
    std::string getNameWithImageData(const ImageData& data) const override;
    std::string className() const override { return "HKTime"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    std::int32_t type_;
};

// Calendar date, formatted by type: 0 "%e", 1 "%d", 2 "%A", 3 "%a", 4 "%j",
// 5 "%m", 6 "%b", 7 "%B", 8 "%y", 9 "%Y"; any other type gives nothing.
class HKDate : public HKToken {
public:
    explicit HKDate(std::int32_t type = 0) : type_(type) {}
    static std::shared_ptr<HKDate> initWithCoder(archive::Decoder& coder);

    std::int32_t type() const { return type_; }
    void setType(std::int32_t type) { type_ = type; }
    std::string format() const;

    std::string displayName() const override;
    std::string preview() const override;
    std::string getNameWithImageData(const ImageData& data) const override;
    std::string className() const override { return "HKDate"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    std::int32_t type_;
};

class HKOriginalWidth : public HKToken {
public:
    std::string displayName() const override { return "Original Width"; }
    std::string preview() const override { return "3000"; }
    std::string getNameWithImageData(const ImageData& data) const override;
    std::string className() const override { return "HKOriginalWidth"; }
    void encodeWithCoder(archive::Encoder&) const override {}
};

class HKOriginalHeight : public HKToken {
public:
    std::string displayName() const override { return "Original Height"; }
    std::string preview() const override { return "2000"; }
    std::string getNameWithImageData(const ImageData& data) const override;
    std::string className() const override { return "HKOriginalHeight"; }
    void encodeWithCoder(archive::Encoder&) const override {}
};

class HKNewWidth : public HKToken {
public:
    std::string displayName() const override { return "New Width"; }
    std::string preview() const override { return "1024"; }
    std::string getNameWithImageData(const ImageData& data) const override;
    std::string className() const override { return "HKNewWidth"; }
    void encodeWithCoder(archive::Encoder&) const override {}
};

class HKNewHeight : public HKToken {
public:
    std::string displayName() const override { return "New Height"; }
    std::string preview() const override { return "768"; }
    std::string getNameWithImageData(const ImageData& data) const override;
    std::string className() const override { return "HKNewHeight"; }
    void encodeWithCoder(archive::Encoder&) const override {}
};

// The eight token classes by name; the HKNumber factory keeps the flavour's
// digit rule.
void registerTokenClasses(archive::ClassRegistry& registry, Flavour flavour);

// A file name without its extension: the last "." and what follows are
// dropped; a name without "." stays whole.
std::string nameWithoutExtension(const std::string& name);

// The clock the time and date tokens read. Tests fix it; nullptr restores the
// system clock. Returns the previous clock.
using TokenClock = std::function<std::chrono::system_clock::time_point()>;
TokenClock setTokenClock(TokenClock clock);
std::chrono::system_clock::time_point tokenNow();

}  // namespace bv
