// Settings files, decoded as `settings print` and `export --settings` decode
// them: the root dictionary, then each group's archive through the registry of
// every options class, colour, font, styled text and naming token. Settings
// travel between people in droplets and presets, so any bytes must give JSON
// or an error, never a crash or an exception. Groups that were applied must
// save into a file that loads again in full, as a droplet or preset made from
// them would be, and the naming must give every image a plain file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/SettingsJson.h"
#include "core/archive/PropertyList.h"
#include "core/images/ImageData.h"
#include "core/naming/HKNaming.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"

namespace {

void printAsJson(const bv::plist::Dict& dict) {
    // dump() throws on text that is not UTF-8: `settings print` must never
    // meet such text.
    if (auto json = bv::cli::trySettingsToJson(dict)) (void)json->dump(2);
    (void)bv::cli::settingsToJson(dict).dump(2);
}

void nameAnImage(const bv::HKNaming& naming) {
    bv::ImageData image;
    image.name = "photo.jpg";
    image.originalPath = "in/photo.jpg";
    image.originalSize = {3000, 2000};
    image.newSize = {800, 533};
    image.index = 41;
    const std::string name = naming.nameForImageWithImageData(image);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) std::abort();
    if (auto options = naming.options()) (void)options->previewFormat();
}

void loadAndSaveAgain(const bv::plist::Dict& dict, bv::Flavour flavour) {
    const bv::SettingsContext ctx{bv::Preferences::inMemory(), flavour};
    bv::SettingsGroupsSource owner(bv::SettingsGroups::create(ctx));
    auto report = bv::loadSettingsFromDict(owner, dict, ctx);
    if (!report) return;
    if (auto naming = owner.naming()) nameAnImage(*naming);

    const bv::plist::Dict saved = bv::generateDictWithSettings(owner);
    const auto reread = bv::plist::readBytes(bv::plist::writeXml(bv::plist::Value(saved)));
    if (!reread || !reread->isDict()) std::abort();
    const bv::SettingsContext again{bv::Preferences::inMemory(), flavour};
    bv::SettingsGroupsSource fresh(bv::SettingsGroups::create(again));
    auto second = bv::loadSettingsFromDict(fresh, reread->dict(), again);
    if (!second || !second->messages.empty() || second->applied.size() != bv::settingsGroupsInOrder().size())
        std::abort();
    if (!bv::cli::trySettingsToJson(reread->dict())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bv::plist::Data bytes(data, data + size);
    auto tree = bv::plist::readBytes(bytes);
    if (!tree || !tree->isDict()) return 0;
    printAsJson(tree->dict());
    loadAndSaveAgain(tree->dict(), bv::Flavour::Application);
    loadAndSaveAgain(tree->dict(), bv::Flavour::Droplet);
    return 0;
}
