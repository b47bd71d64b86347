/*
 * Finds each folder from an environment variable or the home directory, and creates and checks the
 * temporary ones. Permanent folders are only composed as text, and an empty string travels through
 * as "no home". Temporary folders go through makeFolder and then notPrivate, because creating
 * accepts whatever already has the name and only the check decides whether it may be used. The map
 * of replacements is the one piece of shared state, guarded by its own mutex.
 */
#include "core/prefs/UserFolders.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/util/Log.h"

namespace bv {
namespace {

std::string absoluteVariable(const char* name) {
    const char* value = ::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string underHome(const char* variable, const char* fallback) {
    if (std::string xdg = absoluteVariable(variable); !xdg.empty()) return xdg;
    const std::string home = UserFolders::home();
    return home.empty() ? std::string() : home + "/" + fallback;
}

// Keeps a missing base empty; otherwise "/brevato/Presets" would name a folder at the root of the
// disc.
std::string orEmpty(const std::string& base, const char* rest) { return base.empty() ? base : base + rest; }

// Why the path is not a folder that only this user can reach; nothing when it is.
std::optional<std::string> notPrivate(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and describe its target, so the
    // link test below could not succeed.
    if (::lstat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return std::string("it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
    if (st.st_uid != ::geteuid()) return "it belongs to user " + std::to_string(st.st_uid);
    // 077 covers the rights of group and others: mode 0750 leaves 050 and is refused, 0700 leaves
    // 0 and passes.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("others may use it (mode ") + mode + ")";
    }
    return std::nullopt;
}

// Creates the folder, mode 0700, unless something is there already.
Status makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken the owner's own rights.
        ::chmod(path.c_str(), 0700);
        return success();
    }
    // An existing entry of any kind counts as success here, so callers must run notPrivate before
    // using the path.
    if (errno == EEXIST) return success();
    return Error{"Cannot create the folder " + path + ": " + std::strerror(errno)};
}

// The replacements of taken names, for the rest of the process.
std::mutex replacementsMutex;
// From the path that was wanted to the folder used instead; guarded by replacementsMutex.
std::map<std::string, std::string> replacements;

Result<std::string> privateFolderAt(const std::string& path) {
    if (Status made = makeFolder(path); !made.ok()) return Error{made.error()};
    const std::optional<std::string> why = notPrivate(path);
    if (!why) return path;

    // Held through the lookup and the creation, so two threads that find the same name taken share
    // one replacement and one log line.
    std::lock_guard lock(replacementsMutex);
    // The replacement is checked again on each use; if it was deleted or opened to others, a new
    // one is made and takes its entry.
    if (auto it = replacements.find(path); it != replacements.end() && !notPrivate(it->second))
        return it->second;
    // mkdtemp fills in the six X's in place and creates the folder with mode 0700.
    std::string made = path + "-XXXXXX";
    if (!::mkdtemp(made.data()))
        return Error{"The temporary folder " + path + " is not private (" + *why +
                     ") and no other could be made: " + std::strerror(errno)};
    logLine("The temporary folder " + path + " is not private (" + *why + "); using " + made + " instead.");
    replacements[path] = made;
    return made;
}

// Unlike the base folder, a taken name gets no replacement here: the caller receives the error.
Result<std::string> subfolder(const char* name) {
    auto base = UserFolders::privateTemporary();
    if (!base.ok()) return base;
    const std::string path = *base + "/" + name;
    if (Status made = makeFolder(path); !made.ok()) return Error{made.error()};
    if (auto why = notPrivate(path))
        return Error{"The temporary folder " + path + " is not private (" + *why + ")"};
    return path;
}

}  // namespace

std::string UserFolders::home() {
    if (std::string home = absoluteVariable("HOME"); !home.empty()) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The strings of the entry lie in this buffer, so the folder is copied into the returned
    // string before it goes. A lookup that fails gives an empty result.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::string UserFolders::configHome() { return underHome("XDG_CONFIG_HOME", ".config"); }

std::string UserFolders::dataHome() { return underHome("XDG_DATA_HOME", ".local/share"); }

std::string UserFolders::stateHome() { return underHome("XDG_STATE_HOME", ".local/state"); }

std::string UserFolders::presets() { return orEmpty(dataHome(), "/brevato/Presets"); }

std::string UserFolders::crashReports() { return orEmpty(stateHome(), "/brevato/CrashReporter"); }

Result<std::string> UserFolders::privateTemporary() {
    // The runtime folder is the user's alone by the XDG rules; one that is not
    // is passed over.
    if (std::string runtime = absoluteVariable("XDG_RUNTIME_DIR"); !runtime.empty() && !notPrivate(runtime))
        return privateFolderAt(runtime + "/brevato");
    std::string temporary = absoluteVariable("TMPDIR");
    if (temporary.empty()) temporary = "/tmp";
    while (temporary.size() > 1 && temporary.back() == '/') temporary.pop_back();
    // With user 1000, "/var/tmp/" gives "/var/tmp/brevato-1000". A lone "/" survives the trimming
    // and is dropped here, so the path doesn't begin with two slashes.
    return privateFolderAt((temporary == "/" ? "" : temporary) + "/brevato-" + std::to_string(::geteuid()));
}

Result<std::string> UserFolders::previewFolder() { return subfolder("BV364S"); }

Result<std::string> UserFolders::draggedImagesFolder() { return subfolder("BVTemp"); }

}  // namespace bv
