#include "core/naming/HKNaming.h"

#include <algorithm>

#include "core/util/Log.h"

namespace bv {

namespace {

constexpr const char* kNameOptionKey = "NameOption";
constexpr const char* kNamingKey = "Naming";

// The shared classes plus the tokens with this flavour's digit rule.
const archive::ClassRegistry& tokenRegistry(Flavour flavour) {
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
    return elements;
}

NamingElements unarchiveNamingElements(const plist::Data& tokens, Flavour flavour) {
    auto r = readNamingElements(tokens, flavour);
    return r ? std::move(r).value() : NamingElements{};
}

NamingElements defaultNamingElements(Flavour flavour) {
    auto number = std::make_shared<HKNumber>(flavour);
    number->setStartingNumber(1);
    number->setNumberOfDigits(3);
    return {std::string("Export_"), HKTokenPtr(number)};
}

// --- HKNamingOptions ---

HKNamingOptions::HKNamingOptions(SettingsContext ctx, BlankTag) : ctx_(std::move(ctx)) {}

HKNamingOptions::HKNamingOptions(SettingsContext ctx) : ctx_(std::move(ctx)) {
    nameOption_ = ctx_.prefs->registerInt(0, kNameOptionKey);
    auto stored = ctx_.prefs->registerObject(std::nullopt, kNamingKey);
    if (stored && stored->isData() && !stored->data().empty())
        tokens_ = stored->data();
    else
        setTokens(archiveNamingElements(defaultNamingElements(ctx_.flavour)));
}

std::shared_ptr<HKNamingOptions> HKNamingOptions::blank(SettingsContext ctx) {
    return std::shared_ptr<HKNamingOptions>(new HKNamingOptions(std::move(ctx), BlankTag{}));
}

std::shared_ptr<HKNamingOptions> HKNamingOptions::initWithCoder(archive::Decoder& coder,
                                                                SettingsContext ctx) {
    auto options = blank(std::move(ctx));
    options->setNameOption(coder.decodeInt32(kNameOptionKey));
    archive::Object tokens = coder.decodeObject("Tokens");
    options->setTokens(tokens.isData() ? tokens.data() : plist::Data{});
    return options;
}

std::int32_t HKNamingOptions::nameOption() const {
    std::lock_guard lock(mutex_);
    return nameOption_;
}

void HKNamingOptions::setNameOption(std::int32_t option) {
    // The droplet has no window that shows whether the name is custom.
    const bool announce = !ctx_.isDroplet();
    if (announce) willChangeValueForKey("isCustomName");
    {
        std::lock_guard lock(mutex_);
        nameOption_ = option;
    }
    ctx_.prefs->saveInt(option, kNameOptionKey);
    if (announce) didChangeValueForKey("isCustomName");
}

plist::Data HKNamingOptions::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

void HKNamingOptions::setTokens(plist::Data tokens) {
    willChangeValueForKey("previewFormat");
    // No data is stored as no value, as the platform's store does with nil.
    if (tokens.empty())
        ctx_.prefs->removeObject(kNamingKey);
    else
        ctx_.prefs->saveObject(plist::Value(tokens), kNamingKey);
    {
        std::lock_guard lock(mutex_);
        tokens_ = std::move(tokens);
    }
    didChangeValueForKey("previewFormat");
}

std::string HKNamingOptions::previewFormat() const {
    std::string example;
    for (const auto& e : unarchiveNamingElements(tokens(), ctx_.flavour)) {
        if (const auto* text = std::get_if<std::string>(&e))
            example += *text;
        else
            example += std::get<HKTokenPtr>(e)->preview();
    }
    return "Example: " + example;
}

void HKNamingOptions::encodeWithCoder(archive::Encoder& coder) const {
    std::int32_t option;
    plist::Data tokens;
    {
        std::lock_guard lock(mutex_);
        option = nameOption_;
        tokens = tokens_;
    }
    coder.encodeInt32(kNameOptionKey, option);
    coder.encodeObject("Tokens", tokens.empty() ? archive::Object() : archive::Object(std::move(tokens)));
}

// --- HKNaming ---

HKNaming::HKNaming(SettingsContext ctx)
    : ctx_(ctx), options_(std::make_shared<HKNamingOptions>(std::move(ctx))) {}

std::shared_ptr<HKNamingOptions> HKNaming::options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void HKNaming::setOptions(std::shared_ptr<HKNamingOptions> options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

std::string HKNaming::nameForImageWithImageData(const ImageData& data) const {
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
            if (!name.empty() && name != "." && name != "..") return name;
        }
    }
    return nameWithoutExtension(data.name);
}

void registerNamingClasses(archive::ClassRegistry& registry, const SettingsContext& ctx) {
    registerTokenClasses(registry, ctx.flavour);
    registry.add("HKNamingOptions", [ctx](archive::Decoder& d) -> archive::CodablePtr {
        return HKNamingOptions::initWithCoder(d, ctx);
    });
}

}  // namespace bv
