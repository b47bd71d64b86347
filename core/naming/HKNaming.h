// The naming group: whether an image keeps its own name or gets a custom name
// built from a list of text pieces and tokens, and the generation of that
// base name (without extension) for one image.
//
// Thread contract: nameForImageWithImageData runs on the export worker; the
// setters run on the UI thread. The options guard their two fields with a
// mutex, and every name decodes its own copy of the element list, so a list
// changed during an export takes effect from the next image on. HKNaming hands
// out its options pointer under a mutex; a worker that took it keeps a
// consistent object while the UI thread replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/images/ImageData.h"
#include "core/naming/HKToken.h"
#include "core/owner/SettingsContext.h"
#include "core/util/Observable.h"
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

class HKNamingOptions : public archive::Codable, public Observable {
public:
    // Reads "NameOption" (default 0) and "Naming"; without stored data the
    // default list is archived and stored through setTokens.
    explicit HKNamingOptions(SettingsContext ctx);
    // The plain object decoding starts from: no preferences read.
    static std::shared_ptr<HKNamingOptions> blank(SettingsContext ctx);
    // Decodes "NameOption" and "Tokens" through the setters, so loading an
    // archive rewrites both preferences.
    static std::shared_ptr<HKNamingOptions> initWithCoder(archive::Decoder& coder, SettingsContext ctx);

    std::int32_t nameOption() const;
    // Writes "NameOption"; announces "isCustomName" (not in the droplet).
    void setNameOption(std::int32_t option);
    bool isCustomName() const { return nameOption() == 1; }

    plist::Data tokens() const;
    // Writes "Naming" (empty data removes it); announces "previewFormat".
    void setTokens(plist::Data tokens);

    // "Example: " and the previews of a fresh copy of the list.
    std::string previewFormat() const;

    const SettingsContext& context() const { return ctx_; }

    std::string className() const override { return "HKNamingOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override;

private:
    struct BlankTag {};
    HKNamingOptions(SettingsContext ctx, BlankTag);

    SettingsContext ctx_;
    mutable std::mutex mutex_;
    std::int32_t nameOption_ = 0;
    plist::Data tokens_;
};

class HKNaming {
public:
    explicit HKNaming(SettingsContext ctx);

    std::shared_ptr<HKNamingOptions> options() const;
    void setOptions(std::shared_ptr<HKNamingOptions> options);

    // The base name for one image; never fails: without a usable custom name
    // it is the image's own name without extension.
    std::string nameForImageWithImageData(const ImageData& data) const;

private:
    SettingsContext ctx_;
    mutable std::mutex mutex_;
    std::shared_ptr<HKNamingOptions> options_;
};

// The eight tokens and "HKNamingOptions" (decoding writes into ctx's
// preferences).
void registerNamingClasses(archive::ClassRegistry& registry, const SettingsContext& ctx);

}  // namespace bv
