#include "core/droplet/DropletBundle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/archive/PropertyList.h"
#include "core/archive/Utf8.h"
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

namespace {

// Why a name or path cannot appear in a launcher, or nothing.
std::optional<std::string> unfitForLauncher(const std::string& text) {
    if (!isValidUtf8(text))
        return std::string("is not valid UTF-8, which a launcher (.desktop file) must be");
    if (text.find('%') != std::string::npos)
        return std::string("holds \"%\", which file managers built on GLib refuse in a launcher's command");
    // Tab, newline and carriage return have escapes in a desktop entry; no
    // other control character may appear in one.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
            return std::string("holds a control character, which a launcher (.desktop file) cannot hold");
    return std::nullopt;
}

}  // namespace

Result<std::string> DropletBundle::checkedName(const std::string& name) {
    std::string n = name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".app") == 0) n.erase(n.size() - 4);
    if (n.empty() || n == "." || n == ".." || n == ".app")
        return Error{"A droplet needs a name (got \"" + name + "\")."};
    if (n.find('/') != std::string::npos)
        return Error{"A droplet's name must not hold \"/\" (got \"" + name +
                     "\"); use --dest for the folder."};
    if (n.find('\0') != std::string::npos) return Error{"A droplet's name must not hold a NUL character."};
    if (auto why = unfitForLauncher(n))
        return Error{"The droplet's name \"" + validUtf8(name) + "\" " + *why + "; choose another name."};
    return n;
}

Status DropletBundle::checkedDestination(const std::string& destDir) {
    std::error_code ec;
    const std::string absolute = fs::absolute(destDir, ec).lexically_normal().string();
    if (auto why = unfitForLauncher(absolute))
        return Error{"The destination \"" + validUtf8(absolute) + "\" " + *why +
                     "; create the droplet in another folder."};
    return success();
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

std::string errnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// A folder below dir, opened without following a symbolic link at its name.
Fd openFolderAt(int dir, const std::string& name) {
    return Fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The bytes as dir/name, whole or not at all: written to a temporary name
// beside it, synced, then renamed over it (replace) or moved into place only
// where the name is still free. Every step is relative to dir, and the name
// itself is never followed: a symbolic link there is replaced, not written
// through. mode: none for the usual permissions (0666 less the umask).
// shown names the file in messages. EEXIST when !replace and the name is taken.
Status writeFileAt(int dir, const std::string& name, const plist::Data& bytes, std::optional<mode_t> mode,
                   bool replace, const std::string& shown, int* failedErrno = nullptr) {
    auto fail = [&](const char* what, int e) -> Status {
        if (failedErrno) *failedErrno = e;
        return Error{shown + ": " + what + ": " + errnoText(e)};
    };
    std::string temporary;
    Fd fd;
    for (unsigned attempt = 0; !fd; ++attempt) {
        temporary = "." + name + "." + std::to_string(static_cast<long>(::getpid())) + "-" +
                    std::to_string(attempt) + ".tmp";
        fd = Fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode ? 0600 : 0666));
        if (!fd && (errno != EEXIST || attempt > 100)) return fail("cannot create a temporary file", errno);
    }
    auto discard = [&](const char* what, int e) {
        ::unlinkat(dir, temporary.c_str(), 0);
        return fail(what, e);
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return discard("cannot write", errno);
        }
        done += static_cast<std::size_t>(put);
    }
    if (mode && ::fchmod(fd.get(), *mode) != 0) return discard("cannot set permissions", errno);
    if (::fsync(fd.get()) != 0) return discard("cannot write", errno);
    if (replace) {
        if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
            return discard("cannot replace", errno);
    } else if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return discard("cannot create", errno);
        // A file system without RENAME_NOREPLACE: a hard link never replaces either.
        if (::linkat(dir, temporary.c_str(), dir, name.c_str(), 0) != 0)
            return discard("cannot create", errno);
        ::unlinkat(dir, temporary.c_str(), 0);
    }
    ::fsync(dir);
    return success();
}

// The Contents/Resources folder of the droplet dest/name, opened step by step
// without following any symbolic link from the bundle down, once the bundle
// has shown itself a droplet: its program is a regular file in place.
Result<Fd> openDropletResources(int dest, const std::string& name, const std::string& shown) {
    struct stat st {};
    if (::fstatat(dest, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Error{shown + ": " + errnoText(errno)};
    if (S_ISLNK(st.st_mode))
        return Error{
            shown + " is a symbolic link: only a droplet folder itself is updated, so it was left as it is."};
    if (!S_ISDIR(st.st_mode)) return Error{shown + " exists and is not a droplet."};
    const std::string notADroplet = shown + " exists and is not a droplet (it has no Contents/MacOS/" +
                                    DropletBundle::kProgramName + "), so it was left as it is.";
    Fd bundle = openFolderAt(dest, name);
    if (!bundle)
        return Error{errno == ENOTDIR || errno == ELOOP ? notADroplet : shown + ": " + errnoText(errno)};
    Fd contents = openFolderAt(bundle.get(), "Contents");
    if (!contents) return Error{notADroplet};
    Fd macos = openFolderAt(contents.get(), "MacOS");
    if (!macos) return Error{notADroplet};
    if (::fstatat(macos.get(), DropletBundle::kProgramName, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return Error{notADroplet};
    Fd resources = openFolderAt(contents.get(), "Resources");
    if (!resources)
        return Error{shown + " has no Contents/Resources folder for its settings" +
                     (errno == ELOOP || errno == ENOTDIR
                          ? " (only a folder, not a link to one, is written into)."
                          : ".")};
    return resources;
}

// Copies the template into a fresh hidden folder beside the final place,
// writes the settings into it and only then moves it to its name (where that
// is still free), so a failed copy leaves no half droplet behind and no
// droplet is ever seen without its settings.
Status createBundle(int dest, const fs::path& destPath, const std::string& name, const fs::path& templ,
                    const plist::Data& settings, const std::string& shown) {
    std::string partialPath = (destPath / ("." + name + ".partial-XXXXXX")).string();
    if (!::mkdtemp(partialPath.data())) return Error{"Could not create " + shown + ": " + errnoText(errno)};
    const std::string partialName = fs::path(partialPath).filename().string();
    auto fail = [&](std::string message) -> Status {
        std::error_code ignored;
        fs::remove_all(partialPath, ignored);
        return Error{std::move(message)};
    };
    std::error_code ec;
    fs::copy(templ, partialPath, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return fail("Could not copy the droplet template to " + shown + ": " + ec.message());
    // mkdtemp made it private; the bundle gets the template's permissions.
    fs::permissions(partialPath, fs::status(templ, ec).permissions(), ec);

    Fd partial = openFolderAt(dest, partialName);
    Fd contents = partial ? openFolderAt(partial.get(), "Contents") : Fd();
    if (contents) ::mkdirat(contents.get(), "Resources", 0755);
    Fd resources = contents ? openFolderAt(contents.get(), "Resources") : Fd();
    if (!resources) return fail("Could not create " + shown + "/Contents/Resources: " + errnoText(errno));
    if (auto written = writeFileAt(resources.get(), "data.bvdata", settings, std::nullopt, true,
                                   shown + "/Contents/Resources/data.bvdata");
        !written.ok())
        return fail(written.error());

    if (::renameat2(dest, partialName.c_str(), dest, name.c_str(), RENAME_NOREPLACE) != 0) {
        const int e = errno;
        if (e == EEXIST || e == ENOTEMPTY)
            return fail("Could not create " + shown + ": something appeared under that name meanwhile.");
        if (e != EINVAL && e != ENOSYS) return fail("Could not create " + shown + ": " + errnoText(e));
        // No RENAME_NOREPLACE here: look once more, then rename (which could
        // only replace an empty folder that appeared in between).
        struct stat st {};
        if (::fstatat(dest, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return fail("Could not create " + shown + ": something appeared under that name meanwhile.");
        if (::renameat(dest, partialName.c_str(), dest, name.c_str()) != 0)
            return fail("Could not create " + shown + ": " + errnoText(errno));
    }
    ::fsync(dest);
    return success();
}

}  // namespace

Result<CreatedDroplet> DropletBundle::createDroplet(const std::string& templatePath,
                                                    const std::string& destDir, const std::string& name,
                                                    DataSourceProtocol& settings,
                                                    const std::vector<std::string>& imageExtensions) {
    auto checked = checkedName(name);
    if (!checked.ok()) return Error{checked.error()};
    if (auto fit = checkedDestination(destDir); !fit.ok()) return Error{fit.error()};
    std::error_code ec;
    if (!fs::is_directory(destDir, ec)) return Error{"The destination is not a folder: " + destDir};

    const fs::path dest = fs::absolute(destDir, ec).lexically_normal();
    // The destination itself may well be reached through a link (a desktop
    // folder often is); from the bundle down, nothing is followed.
    Fd destFd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destFd) return Error{"Cannot open the destination " + dest.string() + ": " + errnoText(errno)};

    CreatedDroplet made;
    const std::string bundleName = checked.value() + ".app";
    const std::string desktopName = checked.value() + ".desktop";
    made.bundlePath = (dest / bundleName).string();
    made.desktopPath = (dest / desktopName).string();
    const plist::Data settingsBytes = plist::writeXml(plist::Value(generateDictWithSettings(settings)));

    struct stat st {};
    if (::fstatat(destFd.get(), bundleName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // An existing droplet is not replaced: only its settings are rewritten.
        auto resources = openDropletResources(destFd.get(), bundleName, made.bundlePath);
        if (!resources.ok()) return Error{resources.error()};
        std::optional<mode_t> mode;  // a settings file of its own keeps its permissions
        if (::fstatat(resources->get(), "data.bvdata", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
        if (auto written = writeFileAt(resources->get(), "data.bvdata", settingsBytes, mode, true,
                                       settingsFileInBundle(made.bundlePath));
            !written.ok())
            return Error{written.error()};
        made.bundleExisted = true;
    } else if (errno != ENOENT) {
        return Error{made.bundlePath + ": " + errnoText(errno)};
    } else {
        if (!isBundle(templatePath)) return Error{"The droplet template is missing: " + templatePath};
        if (auto created =
                createBundle(destFd.get(), dest, bundleName, templatePath, settingsBytes, made.bundlePath);
            !created.ok())
            return Error{created.error()};
    }

    // A launcher already there (perhaps edited by hand) is kept as it is.
    if (::fstatat(destFd.get(), desktopName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        made.launcherKept = true;
        return made;
    }
    const std::string text = DesktopEntry::launcher(checked.value(), programInBundle(made.bundlePath),
                                                    DesktopEntry::mimeTypesForExtensions(imageExtensions));
    // File managers launch only desktop entries marked executable.
    int failed = 0;
    if (auto written = writeFileAt(destFd.get(), desktopName, plist::Data(text.begin(), text.end()), 0755,
                                   false, made.desktopPath, &failed);
        !written.ok()) {
        if (failed != EEXIST) return Error{written.error()};
        made.launcherKept = true;  // one appeared meanwhile
    }
    return made;
}

}  // namespace bv
