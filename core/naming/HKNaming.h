// The naming group: whether an image keeps its own name or gets a custom name
// built from a list of text pieces and tokens, and the generation of that
// base name (without extension) for one image.
//
// Thread contract: nameForImageWithImageData runs on the export worker; the
// setters run on the UI thread. The options are an OptionsObject, and every
// name decodes its own copy of the element list, so a list changed during an
// export takes effect from the next image on. HKNaming is an OptionsHolder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/images/ImageData.h"
#include "core/naming/HKToken.h"
#include "core/options/OptionsHolder.h"
#include "core/options/OptionsObject.h"
#include "core/owner/SettingsContext.h"
#include "core/util/Result.h"

namespace bv {

// One element of a custom name: a text piece or a token.
using NamingElement = std::variant<std::string, HKTokenPtr>;
using NamingElements = std::vector<NamingElement>;

// The element list as a keyed archive whose root is an array of strings and
// token objects.
plist::Data archiveNamingElements(const NamingElements& elements);
// Decodes such an archive. Elements of any other kind are dropped; an archive
// that cannot be read, or whose root is not an array, is an error.
Result<NamingElements> readNamingElements(const plist::Data& tokens, Flavour flavour);
// The same, with an unreadable or missing list counting as empty.
NamingElements unarchiveNamingElements(const plist::Data& tokens, Flavour flavour);
// "Export_" followed by a number token starting at 1 with 3 digits.
NamingElements defaultNamingElements(Flavour flavour);

class HKNamingOptions : public OptionsObject {
public:
    enum Field : std::size_t { kNameOption, kTokens };
    // In archive order.
    static const std::vector<FieldDescription>& fieldDescriptions();

    // Reads "NameOption" (default 0) and "Naming"; without stored data the
    // default list is archived and stored through setTokens.
    explicit HKNamingOptions(SettingsContext ctx);
    // The plain object decoding starts from: no preferences read.
    static std::shared_ptr<HKNamingOptions> blank(SettingsContext ctx);
    // Decodes "NameOption" and "Tokens" through the setters, so loading an
    // archive rewrites both preferences.
    static std::shared_ptr<HKNamingOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    std::int32_t nameOption() const { return get<std::int32_t>(kNameOption); }
    // Writes "NameOption"; announces "nameOption" and "isCustomName" (that
    // one not in the droplet).
    void setNameOption(std::int32_t option) { setValue(kNameOption, option); }
    bool isCustomName() const { return nameOption() == 1; }

    plist::Data tokens() const { return get<plist::Data>(kTokens); }
    // Writes "Naming" (empty data removes it); announces "tokens" and
    // "previewFormat".
    void setTokens(plist::Data tokens) { setValue(kTokens, std::move(tokens)); }

    // "Example: " and the previews of a fresh copy of the list.
    std::string previewFormat() const;

    std::string className() const override { return "HKNamingOptions"; }

private:
    struct BlankTag {};
    HKNamingOptions(SettingsContext ctx, BlankTag);
};

class HKNaming : public OptionsHolder<HKNamingOptions> {
public:
    explicit HKNaming(SettingsContext ctx);

    // The base name for one image; never fails: without a usable custom name
    // it is the image's own name without extension.
    std::string nameForImageWithImageData(const ImageData& data) const;

private:
    SettingsContext ctx_;
};

// The eight tokens and "HKNamingOptions" (decoding writes into ctx's
// preferences).
void registerNamingClasses(archive::ClassRegistry& registry, const SettingsContext& ctx);

}  // namespace bv
