/*
 * Builds the base name of an image's file from an ordered list of text pieces and tokens, and
 * converts that list to and from a keyed archive. The options hold the list in archived form, and
 * both the preview and the naming of an image decode it again when called. Naming joins the texts
 * of the decoded elements and turns the result into a single path component. When the custom name
 * is switched off or comes out unusable, the image's own name is used.
 */
#include "core/naming/HKNaming.h"

#include <algorithm>

#include "core/naming/TokenEditing.h"
#include "core/util/Log.h"

namespace bv {

namespace {

constexpr const char* kNameOptionKey = "NameOption";
// Names the list in the preferences only; in an archive the same list is stored under "Tokens".
// Changing either string leaves data already saved under the old one unread.
constexpr const char* kNamingKey = "Naming";

// The shared classes plus the tokens with this flavour's digit rule.
const archive::ClassRegistry& tokenRegistry(Flavour flavour) {
    // A copy of the shared registry, so this flavour's tokens are added here and not to the shared
    // one. Being static, it is built once, on the first call for either flavour, and the returned
    // reference stays valid.
    static const archive::ClassRegistry application = [] {
        archive::ClassRegistry r = archive::ClassRegistry::shared();
        registerTokenClasses(r, Flavour::Application);
        return r;
    }();
    static const archive::ClassRegistry droplet = [] {
        archive::ClassRegistry r = archive::ClassRegistry::shared();
        registerTokenClasses(r, Flavour::Droplet);
        return r;
    }();
    return flavour == Flavour::Droplet ? droplet : application;
}

}  // namespace

plist::Data archiveNamingElements(const NamingElements& elements) {
    archive::ObjectArray array;
    array.reserve(elements.size());
    for (const auto& e : elements) {
        if (const auto* text = std::get_if<std::string>(&e))
            array.emplace_back(*text);
        else
            array.emplace_back(archive::CodablePtr(std::get<HKTokenPtr>(e)));
    }
    return archive::KeyedArchiver::archivedDataWithRootObject(archive::Object(std::move(array)));
}

Result<NamingElements> readNamingElements(const plist::Data& tokens, Flavour flavour) {
    if (tokens.empty()) return Error{"no element list"};
    auto root = archive::KeyedUnarchiver::unarchiveObjectWithData(tokens, tokenRegistry(flavour));
    if (!root) return Error{root.error()};
    if (!root->isArray()) return Error{"the element list is not an array"};
    NamingElements elements;
    for (const auto& item : root->array()) {
        if (item.isString())
            elements.emplace_back(item.string());
        else if (auto token = item.as<HKToken>())
            elements.emplace_back(std::move(token));
    }
    // Skipped elements raise no error, so an archive holding only foreign objects succeeds with an
    // empty list. Callers have to check for empty as well as for failure.
    return elements;
}

NamingElements unarchiveNamingElements(const plist::Data& tokens, Flavour flavour) {
    auto r = readNamingElements(tokens, flavour);
    // The error text is dropped here; call readNamingElements when the reason matters.
    return r ? std::move(r).value() : NamingElements{};
}

NamingElements defaultNamingElements(Flavour flavour) {
    auto number = std::make_shared<HKNumber>(flavour);
    number->setStartingNumber(1);
    number->setNumberOfDigits(3);
    return {std::string("Export_"), HKTokenPtr(number)};
}

// --- HKNamingOptions ---

const std::vector<FieldDescription>& HKNamingOptions::fieldDescriptions() {
    // The droplet has no window that shows whether the name is custom. The
    // default list archives the same with either flavour's number token.
    static const std::vector<FieldDescription> fields{
        {"nameOption", kNameOptionKey, kNameOptionKey, FieldType::Int32, std::int32_t{0}, "isCustomName"},
        {.name = "tokens",
         .archiveKey = "Tokens",
         .preferenceKey = kNamingKey,
         .type = FieldType::ElementList,
         .defaultValue = archiveNamingElements(defaultNamingElements(Flavour::Application)),
         .alsoAnnounces = "previewFormat",
         .alsoAnnouncesInDroplet = true},
    };
    // The table is static, so the default list is archived only once, and the reference handed to
    // each options object stays valid.
    return fields;
}

// Sets up the same fields as the public constructor but loads nothing; the private tag only tells
// the two overloads apart.
HKNamingOptions::HKNamingOptions(SettingsContext ctx, BlankTag)
    : OptionsObject(std::move(ctx), fieldDescriptions()) {}

HKNamingOptions::HKNamingOptions(SettingsContext ctx) : OptionsObject(std::move(ctx), fieldDescriptions()) {
    loadFromPreferences();
}

std::shared_ptr<HKNamingOptions> HKNamingOptions::blank(SettingsContext ctx) {
    // Uses new because std::make_shared cannot reach the private constructor.
    return std::shared_ptr<HKNamingOptions>(new HKNamingOptions(std::move(ctx), BlankTag{}));
}

std::shared_ptr<HKNamingOptions> HKNamingOptions::initWithCoder(archive::Decoder& coder,
                                                                SettingsContext ctx) {
    // Starts blank, so stored preferences are not loaded just before the archive's values replace
    // them.
    auto options = blank(std::move(ctx));
    options->decodeFields(coder);
    return options;
}

std::string HKNamingOptions::previewFormat() const {
    return exampleOfElements(unarchiveNamingElements(tokens(), context().flavour));
}

// --- HKNaming ---

HKNaming::HKNaming(SettingsContext ctx)
    : OptionsHolder(std::make_shared<HKNamingOptions>(ctx)), ctx_(std::move(ctx)) {}

std::string HKNaming::nameForImageWithImageData(const ImageData& data) const {
    // The pointer is taken once, so the option, the list and the flavour below come from the same
    // object even if another one is set meanwhile.
    auto opts = options();
    if (opts && opts->nameOption() != 0) {
        NamingElements elements = unarchiveNamingElements(opts->tokens(), opts->context().flavour);
        if (elements.empty()) {
            logLine("Error: No elements for a custom name, using real name instead");
        } else {
            std::string name;
            for (const auto& e : elements) {
                if (const auto* text = std::get_if<std::string>(&e))
                    name += *text;
                else
                    name += std::get<HKTokenPtr>(e)->getNameWithImageData(data);
            }
            // One file name inside the output folder: no separators, and not
            // a name that means this folder or its parent.
            std::replace(name.begin(), name.end(), '/', '-');
            // The replacement above runs on the joined name, so slashes from tokens are caught as
            // well as those in text pieces: "a/b" becomes "a-b". A name that is empty, "." or ".."
            // falls through to the image's own name.
            if (!name.empty() && name != "." && name != "..") return name;
        }
    }
    return nameWithoutExtension(data.name);
}

void registerNamingClasses(archive::ClassRegistry& registry, const SettingsContext& ctx) {
    registerTokenClasses(registry, ctx.flavour);
    // The lambda captures ctx by value, since the registry may call it long after the caller's
    // reference has gone.
    registry.add("HKNamingOptions", [ctx](archive::Decoder& d) -> archive::CodablePtr {
        return HKNamingOptions::initWithCoder(d, ctx);
    });
}

}  // namespace bv
