#include "cli/DropletCommand.h"

#include <filesystem>
#include <memory>
#include <ostream>

#include "cli/ExportCommand.h"
#include "core/droplet/DropletBundle.h"
#include "core/images/ImageFileTypes.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"
#include "core/settings/SettingsRanges.h"

namespace fs = std::filesystem;

namespace bv::cli {

int createDroplet(const std::string& settings, const std::string& name, const std::string& dest,
                  const Streams& io) {
    auto checkedName = DropletBundle::checkedName(name);
    if (!checkedName.ok()) {
        reportError(io, checkedName.error());
        return 2;
    }
    std::error_code ec;
    if (!fs::is_directory(dest, ec)) {
        reportError(io, "the destination is not a folder: " + dest);
        return 2;
    }
    if (auto fit = DropletBundle::checkedDestination(dest); !fit.ok()) {
        reportError(io, fit.error());
        return 2;
    }
    // As a new document that imports the file: the groups it holds replace
    // those the main application last used, and all five go into the droplet.
    SettingsContext ctx = cliContext();
    SettingsGroupsSource owner(SettingsGroups::create(ctx));
    if (!loadSettingsFileOrReport(owner, settings, ctx, io)) return 2;
    // A droplet frozen with a value out of range would fail on every file
    // dropped on it: refused here, as an export with the file would be.
    if (const auto problems = checkSettings(owner); !problems.empty()) {
        for (const auto& p : problems) reportError(io, settings + ": " + p.text());
        reportError(io, "settings out of range; no droplet was made");
        return 2;
    }
    auto templ = DropletBundle::findTemplate(ownExecutablePath());
    if (!templ) {
        reportError(io, std::string("cannot find the droplet template \"") + DropletBundle::kTemplateName +
                            "\" (set BREVATO_DROPLET_TEMPLATE to its path)");
        return 1;
    }
    auto made = DropletBundle::createDroplet(*templ, dest, checkedName.value(), owner, imageFileTypes());
    if (!made.ok()) {
        reportError(io, made.error());
        return 1;
    }
    if (made->bundleExisted)
        io.out << made->bundlePath << " exists: only its settings were replaced\n";
    else
        io.out << "created " << made->bundlePath << "\n";
    if (made->launcherKept)
        io.out << "launcher " << made->desktopPath << " exists: kept as it is\n";
    else
        io.out << "launcher " << made->desktopPath << "\n";
    return 0;
}

}  // namespace bv::cli
