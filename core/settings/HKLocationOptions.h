// Where exported files go: the folder choice, whether the imported subfolders
// are rebuilt, and whether source files are deleted. Every value is remembered
// as a preference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/options/OptionsObject.h"
#include "core/owner/SettingsContext.h"

namespace bv {

class HKLocationOptions : public OptionsObject {
public:
    enum Field : std::size_t { kLocationOption, kRemoveOriginal, kRememberSubfolders };
    // In archive order.
    static const std::vector<FieldDescription>& fieldDescriptions();

    explicit HKLocationOptions(SettingsContext ctx);
    static std::shared_ptr<HKLocationOptions> blank(SettingsContext ctx);
    // The three values go through their setters, so decoding rewrites the
    // preferences.
    static std::shared_ptr<HKLocationOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    // Every setter announces its field's name.
    // 0 each source's folder, 1 a chosen existing folder, 2 a new folder.
    std::int32_t locationOption() const { return get<std::int32_t>(kLocationOption); }
    void setLocationOption(std::int32_t v) { setValue(kLocationOption, v); }
    bool removeOriginal() const { return get<bool>(kRemoveOriginal); }
    void setRemoveOriginal(bool v) { setValue(kRemoveOriginal, v); }
    bool rememberSubfolders() const { return get<bool>(kRememberSubfolders); }
    void setRememberSubfolders(bool v) { setValue(kRememberSubfolders, v); }

    std::string description() const;

    std::string className() const override { return "HKLocationOptions"; }

private:
    struct BlankTag {};
    HKLocationOptions(SettingsContext ctx, BlankTag) : OptionsObject(std::move(ctx), fieldDescriptions()) {}
};

}  // namespace bv
