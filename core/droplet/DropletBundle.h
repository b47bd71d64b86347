// The droplet bundle: NAME.app/Contents/{Info.plist, MacOS/brevato-droplet,
// Resources/data.bvdata}, with a NAME.desktop launcher beside it so that file
// managers hand dropped files and folders to the bundle's program.
//
// Creation copies the template bundle, writes the settings file into the copy
// and writes the launcher. An existing bundle is never replaced: only its
// settings file is rewritten, and a missing launcher is added. Only a real
// droplet (its program in place) is updated, and never through a symbolic
// link: anything else under the name is refused and left as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/owner/DataSourceProtocol.h"
#include "core/util/Result.h"

namespace bv {

struct CreatedDroplet {
    std::string bundlePath;      // DEST/NAME.app
    std::string desktopPath;     // DEST/NAME.desktop
    bool bundleExisted = false;  // only the settings file was rewritten
    bool launcherKept = false;   // a NAME.desktop was there already and stays as it was
};

class DropletBundle {
public:
    static constexpr const char* kTemplateName = "Brevato Droplet.app";
    static constexpr const char* kProgramName = "brevato-droplet";

    // BUNDLE/Contents/Resources/data.bvdata and BUNDLE/Contents/MacOS/brevato-droplet.
    static std::string settingsFileInBundle(const std::string& bundle);
    static std::string programInBundle(const std::string& bundle);
    // The bundle a program runs from: X.app for X.app/Contents/MacOS/<program>,
    // nothing when the program is not inside a bundle.
    static std::optional<std::string> bundleForExecutable(const std::string& executable);

    // The user's name for a droplet is outside input that names a path: it must
    // be one file name. A trailing ".app" is dropped. It also goes into the
    // launcher, so it must be UTF-8 (desktop entries are), hold no control
    // character the format cannot escape, and no "%": GLib refuses an Exec
    // line with "%" in a quoted argument, so file managers built on it could
    // not start the droplet.
    static Result<std::string> checkedName(const std::string& name);
    // The destination folder's path goes into the launcher's Exec line too:
    // the same rules hold for it (checked on its absolute form).
    static Status checkedDestination(const std::string& destDir);

    // Where the command line finds the template: $BREVATO_DROPLET_TEMPLATE,
    // else ../droplet/Brevato Droplet.app beside the program's folder (the build
    // tree), else the installed data folder. Nothing when none is a bundle.
    static std::optional<std::string> findTemplate(const std::string& programPath);
    static bool isBundle(const std::string& path);

    // Copies the template to DEST/NAME.app (unless that exists), writes the
    // owner's five groups into its settings file (atomically) and writes the
    // launcher. imageExtensions: the suffixes the import accepts, for MimeType.
    static Result<CreatedDroplet> createDroplet(const std::string& templatePath, const std::string& destDir,
                                                const std::string& name, DataSourceProtocol& settings,
                                                const std::vector<std::string>& imageExtensions);
};

}  // namespace bv
