// A droplet made by brevato-cli droplet create, started the way its launcher
// starts it, on a folder of images: it writes what its frozen settings ask
// for and ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/droplet/DropletBundle.h"
#include "tests/core/droplet/ExecLine.h"
#include "tests/e2e/E2eSupport.h"

namespace fs = std::filesystem;

namespace bv {
namespace {

using V = std::vector<std::string>;

bool haveDroplet() { return DropletBundle::isBundle(test::dropletTemplate().string()); }

// The droplet program with no display and no session bus, as in CI.
std::map<std::string, std::optional<std::string>> headless() {
    const fs::path runtime = test::tempDir("runtime");
    ::chmod(runtime.c_str(), 0700);
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
}

TEST(Droplet, CreatedDropletExportsADroppedFolderWithItsSettingsAndEnds) {
    if (!haveDroplet()) GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("droplet");
    const fs::path settings = test::settingsFile([](SettingsGroups& g) {
        g.size->options()->setConstrainToWidth(true);
        g.size->options()->setConstrainToHeight(true);
        g.size->options()->setWidth(120);
        g.size->options()->setHeight(120);
        g.filetype->options()->setConvertImage(true);
        g.filetype->options()->setFileType(kFileTypePNG);
        g.location->options()->setLocationOption(0);
    });
    const fs::path dest = root / "My Droplets";
    fs::create_directories(dest);
    auto made = test::cli({"droplet", "create", "--settings", settings.string(), "--name", "Web Export",
                           "--dest", dest.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(fs::is_regular_file(dest / "Web Export.app/Contents/Resources/data.bvdata"));

    // Start it as the launcher does: the Exec line, with %F the dropped folder.
    auto entry = test::readAll(dest / "Web Export.desktop");
    auto exec = test::execArguments(test::desktopKey(std::string(entry.begin(), entry.end()), "Exec"));
    ASSERT_EQ(exec.size(), 2u);
    ASSERT_EQ(exec[1], "%F");

    const fs::path photos = root / "Dropped";
    test::writeImage(photos / "a.jpg", 400, 300);
    test::writeImage(photos / "sub" / "b.png", 300, 400);
    test::writeAll(photos / "notes.txt", "not an image");
    auto run = test::runProgram({exec[0], photos.string()}, headless());
    EXPECT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(test::filesBelow(photos), (V{"a.jpg", "a.png", "notes.txt", "sub/b 1.png", "sub/b.png"}));
    auto a = test::readImage(photos / "a.png");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 120);
    EXPECT_EQ(a->height, 90);
    EXPECT_EQ(a->loader, "pngload");
    auto b = test::readImage(photos / "sub" / "b 1.png");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 90);
    EXPECT_EQ(b->height, 120);
    EXPECT_EQ(test::readImage(photos / "sub" / "b.png")->width, 300) << "the original stays";
}

TEST(Droplet, CreationRefusesBadInputAndMakesNothing) {
    if (!haveDroplet()) GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("refused");
    const fs::path garbage = root / "garbage.bvdata";
    test::writeAll(garbage, "garbage");
    const fs::path good = test::settingsFile([](SettingsGroups&) {});
    const fs::path dest = root / "dest";
    fs::create_directories(dest);
    struct Case {
        const char* name;
        V args;
        std::string says;
    };
    const Case cases[] = {
        {"garbage settings",
         {"droplet", "create", "--settings", garbage.string(), "--name", "X", "--dest", dest.string()},
         garbage.string()},
        {"a name that is a path",
         {"droplet", "create", "--settings", good.string(), "--name", "../X", "--dest", dest.string()},
         "/"},
        {"no such destination",
         {"droplet", "create", "--settings", good.string(), "--name", "X", "--dest",
          (root / "none").string()},
         "none"},
        {"no name", {"droplet", "create", "--settings", good.string(), "--dest", dest.string()}, "--name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = test::cli(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_FALSE(fs::exists(root / "X.app"));
}

}  // namespace
}  // namespace bv
