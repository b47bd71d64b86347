// Running the built programs from tests, and the images and settings files
// they work on.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/render/VipsRuntime.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace bv::test {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::filesystem::path cliProgram() { return buildDir() / "cli" / "brevato-cli"; }
inline std::filesystem::path dropletTemplate() { return buildDir() / "droplet" / "Brevato Droplet.app"; }

// A program started with its output in files (no pipe can fill up).
struct RunningProgram {
    pid_t pid = -1;
    std::filesystem::path out, err;

    // What it has written to stdout so far.
    std::string outSoFar() const {
        auto o = readAll(out);
        return std::string(o.begin(), o.end());
    }
    ProgramResult wait() {
        ProgramResult result;
        if (pid < 0) return result;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto o = readAll(out), e = readAll(err);
        result.out.assign(o.begin(), o.end());
        result.err.assign(e.begin(), e.end());
        return result;
    }
};

// Starts a program with the test's environment plus the changes given (a
// value of none unsets the variable).
inline RunningProgram startProgram(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::optional<std::string>>& env = {},
                                   const std::string& cwd = {}) {
    const auto dir = tempDir("run");
    RunningProgram running;
    running.out = dir / "stdout";
    running.err = dir / "stderr";
    const std::string outPath = running.out.string(), errPath = running.err.string();
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Sanitizer reports of the libraries' caches are not the programs' faults.
    vars["ASAN_OPTIONS"] = "detect_leaks=0";
    for (const auto& [k, v] : env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = argv;
    for (auto& s : argStrings) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string oldCwd;
    if (!cwd.empty()) {
        oldCwd = std::filesystem::current_path().string();
        std::filesystem::current_path(cwd);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    if (!oldCwd.empty()) std::filesystem::current_path(oldCwd);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "could not start " << argv[0];
        return running;
    }
    running.pid = pid;
    return running;
}

// Runs a program to its end; see startProgram.
inline ProgramResult runProgram(const std::vector<std::string>& argv,
                                const std::map<std::string, std::optional<std::string>>& env = {},
                                const std::string& cwd = {}) {
    return startProgram(argv, env, cwd).wait();
}

inline ProgramResult cli(const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> argv{cliProgram().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env);
}

// A colour ramp of the size and type the file name says.
inline void writeImage(const std::filesystem::path& path, int width, int height, int bands = 3) {
    startVips();
    std::filesystem::create_directories(path.parent_path());
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage ramp = (xy[0] * (255.0 / width)).cast(VIPS_FORMAT_UCHAR);
    std::vector<vips::VImage> channels;
    for (int b = 0; b < bands; ++b) channels.push_back(b == 3 ? ramp * 0 + 255 : ramp);
    vips::VImage image = vips::VImage::bandjoin(channels).cast(VIPS_FORMAT_UCHAR);
    image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.write_to_file(path.c_str());
}

struct ImageInfo {
    int width = 0;
    int height = 0;
    std::string loader;
};

inline std::optional<ImageInfo> readImage(const std::filesystem::path& path) {
    startVips();
    try {
        auto image = vips::VImage::new_from_file(path.c_str());
        const char* loader = nullptr;
        vips_image_get_string(image.get_image(), "vips-loader", &loader);
        return ImageInfo{image.width(), image.height(), loader ? loader : ""};
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

// A settings file made from fresh groups, changed by the test.
// An owner that is nothing but its five groups.
struct SettingsSource final : SettingsGroupsSource {
    SettingsSource() : SettingsGroupsSource(SettingsGroups::create({Preferences::inMemory(), Flavour::Application})), g(groups()) {}
    SettingsGroups& g;
};

inline std::filesystem::path settingsFile(const std::function<void(SettingsGroups&)>& change) {
    SettingsSource source;
    change(source.g);
    auto path = tempDir("settings") / "export.bvdata";
    EXPECT_TRUE(exportDataToFile(source, path.string()).ok());
    return path;
}

// Every file below a folder, as paths relative to it, sorted.
inline std::vector<std::string> filesBelow(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace bv::test
