// Where exported files go: the folder choice, whether the imported subfolders
// are rebuilt, and whether source files are deleted. Every value is remembered
// as a preference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/archive/KeyedArchive.h"
#include "core/owner/SettingsContext.h"
#include "core/util/Observable.h"

namespace bv {

class HKLocationOptions : public archive::Codable, public Observable {
public:
    explicit HKLocationOptions(SettingsContext ctx);
    static std::shared_ptr<HKLocationOptions> blank(SettingsContext ctx);
    // The three values go through their setters, so decoding rewrites the
    // preferences.
    static std::shared_ptr<HKLocationOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    // 0 each source's folder, 1 a chosen existing folder, 2 a new folder.
    std::int32_t locationOption() const { return locationOption_; }
    void setLocationOption(std::int32_t v);
    bool removeOriginal() const { return removeOriginal_; }
    void setRemoveOriginal(bool v);
    bool rememberSubfolders() const { return rememberSubfolders_; }
    void setRememberSubfolders(bool v);

    std::string description() const;
    const SettingsContext& context() const { return ctx_; }

    std::string className() const override { return "HKLocationOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    struct BlankTag {};
    HKLocationOptions(SettingsContext ctx, BlankTag) : ctx_(std::move(ctx)) {}

    SettingsContext ctx_;
    std::atomic<std::int32_t> locationOption_{0};
    std::atomic<bool> removeOriginal_{false};
    std::atomic<bool> rememberSubfolders_{false};
};

}  // namespace bv
