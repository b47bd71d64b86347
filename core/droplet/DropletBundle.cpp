#include "core/droplet/DropletBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/archive/PropertyList.h"
#include "core/droplet/DesktopEntry.h"
#include "core/settings/SettingsFile.h"

namespace fs = std::filesystem;

namespace bv {

std::string DropletBundle::settingsFileInBundle(const std::string& bundle) {
    return (fs::path(bundle) / "Contents" / "Resources" / "data.bvdata").string();
}

std::string DropletBundle::programInBundle(const std::string& bundle) {
    return (fs::path(bundle) / "Contents" / "MacOS" / kProgramName).string();
}

std::optional<std::string> DropletBundle::bundleForExecutable(const std::string& executable) {
    fs::path macos = fs::path(executable).parent_path();
    fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    fs::path bundle = contents.parent_path();
    if (bundle.empty() || bundle.filename().empty()) return std::nullopt;
    return bundle.string();
}

Result<std::string> DropletBundle::checkedName(const std::string& name) {
    std::string n = name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".app") == 0) n.erase(n.size() - 4);
    if (n.empty() || n == "." || n == ".." || n == ".app")
        return Error{"A droplet needs a name (got \"" + name + "\")."};
    if (n.find('/') != std::string::npos)
        return Error{"A droplet's name must not hold \"/\" (got \"" + name +
                     "\"); use --dest for the folder."};
    if (n.find('\0') != std::string::npos) return Error{"A droplet's name must not hold a NUL character."};
    return n;
}

bool DropletBundle::isBundle(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(programInBundle(path), ec);
}

std::optional<std::string> DropletBundle::findTemplate(const std::string& programPath) {
    if (const char* env = std::getenv("BREVATO_DROPLET_TEMPLATE"); env && *env) return std::string(env);
    if (!programPath.empty()) {
        fs::path beside = fs::path(programPath).parent_path().parent_path() / "droplet" / kTemplateName;
        if (isBundle(beside.string())) return beside.string();
    }
    fs::path installed = fs::path(BREVATO_DATADIR) / kTemplateName;
    if (isBundle(installed.string())) return installed.string();
    return std::nullopt;
}

namespace {

// Copies the template next to its final place and renames it there, so a
// failed copy leaves no half droplet behind.
Status copyTemplate(const fs::path& templ, const fs::path& bundle) {
    fs::path partial = bundle.parent_path() / ("." + bundle.filename().string() + ".partial-" +
                                               std::to_string(static_cast<long>(getpid())));
    std::error_code ec;
    fs::remove_all(partial, ec);
    fs::copy(templ, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return Error{"Could not copy the droplet template to " + bundle.string() + ": " + ec.message()};
    }
    fs::rename(partial, bundle, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return Error{"Could not create " + bundle.string() + ": " + ec.message()};
    }
    return success();
}

}  // namespace

Result<CreatedDroplet> DropletBundle::createDroplet(const std::string& templatePath,
                                                    const std::string& destDir, const std::string& name,
                                                    DataSourceProtocol& settings,
                                                    const std::vector<std::string>& imageExtensions) {
    auto checked = checkedName(name);
    if (!checked.ok()) return Error{checked.error()};
    std::error_code ec;
    if (!fs::is_directory(destDir, ec)) return Error{"The destination is not a folder: " + destDir};

    const fs::path dest = fs::absolute(destDir, ec).lexically_normal();
    CreatedDroplet made;
    const fs::path bundle = dest / (checked.value() + ".app");
    made.bundlePath = bundle.string();
    made.desktopPath = (dest / (checked.value() + ".desktop")).string();

    const auto existing = fs::symlink_status(bundle, ec);
    if (fs::exists(existing)) {
        // An existing droplet is not replaced: only its settings are rewritten.
        if (!fs::is_directory(bundle, ec)) return Error{made.bundlePath + " exists and is not a droplet."};
        made.bundleExisted = true;
    } else {
        if (!isBundle(templatePath)) return Error{"The droplet template is missing: " + templatePath};
        if (auto copied = copyTemplate(templatePath, bundle); !copied.ok()) return Error{copied.error()};
    }

    const fs::path resources = fs::path(settingsFileInBundle(made.bundlePath)).parent_path();
    if (!made.bundleExisted) fs::create_directories(resources, ec);
    if (!fs::is_directory(resources, ec))
        return Error{made.bundlePath + " has no Contents/Resources folder for its settings."};
    if (auto written = exportDataToFile(settings, settingsFileInBundle(made.bundlePath)); !written.ok())
        return Error{written.error()};

    if (!fs::exists(fs::symlink_status(made.desktopPath, ec))) {
        const std::string text =
            DesktopEntry::launcher(checked.value(), programInBundle(made.bundlePath),
                                   DesktopEntry::mimeTypesForExtensions(imageExtensions));
        if (auto written =
                plist::writeFileAtomically(made.desktopPath, plist::Data(text.begin(), text.end()));
            !written.ok())
            return Error{written.error()};
        // File managers launch only desktop entries marked executable.
        ::chmod(made.desktopPath.c_str(), 0755);
    }
    return made;
}

}  // namespace bv
