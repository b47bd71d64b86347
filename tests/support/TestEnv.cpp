#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bv::test {
namespace {

std::filesystem::path makeRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brevato-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    std::filesystem::path root = made ? made : tmpl;
    // Every XDG location points into the temporary home.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    return root;
}

const std::filesystem::path& root() {
    static const std::filesystem::path r = makeRoot();
    return r;
}

// Set the temporary home up before any test runs; remove it at exit.
struct RootGuard {
    RootGuard() { root(); }
    ~RootGuard() {
        std::error_code ec;
        if (!getenv("BREVATO_KEEP_TEST_FILES")) std::filesystem::remove_all(root(), ec);
    }
} rootGuard;

}  // namespace

std::filesystem::path fixtures() {
    // Without this, a missing folder shows up as each fixture read as empty
    // bytes ("not a property list (empty)"), far from the cause.
    static const std::filesystem::path folder = std::filesystem::path(BREVATO_FIXTURES).lexically_normal();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw std::runtime_error("the test fixtures folder is missing: looked for " + folder.string() +
                                 " (the shared folder beside the source tree)");
    return folder;
}
std::filesystem::path buildDir() { return BREVATO_BUILD_DIR; }

std::filesystem::path tempDir(const std::string& hint) {
    static std::atomic<int> counter{0};
    auto p = root() / "work" / (hint + "-" + std::to_string(counter++));
    std::filesystem::create_directories(p);
    return p;
}

plist::Data readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return plist::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

}  // namespace bv::test
