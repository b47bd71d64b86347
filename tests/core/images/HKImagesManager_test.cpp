/*
 * Exercises the image list from import to editing, and the folder walk that supplies its entries.
 * One fake object plays the owner, dialogs, main loop, notifier and selection, so a test scripts
 * the panel's answer first and afterwards reads what the list asked for. Import tests use small
 * trees on disk or paths that do not exist, then compare relative paths, notices and the fake's
 * records. Edit tests use images named by one letter, so that a whole order reads as a string. The
 * last tests cover links, unreadable folders and the creation of directories.
 */
#include "core/images/HKImagesManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/images/TNFileManagerExtensions.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// A scripted owner: the open panel answers what the test says, the main loop
// either runs a task at once or keeps it for later, the notifier records.
class FakeOwner : public HKOwner, public HKDialogs, public HKMainLoop, public HKNotifier, public HKSelection {
public:
    // The parts these tests do not need are null. The accessors from matrix() on return the fake
    // itself, so what the list sends through them ends up in the records below.
    std::shared_ptr<HKImagesManager> imagesManager() override { return nullptr; }
    std::shared_ptr<HKWatermark> watermark() override { return nullptr; }
    std::shared_ptr<HKSize> imagesSize() override { return nullptr; }
    std::shared_ptr<HKNaming> naming() override { return nullptr; }
    std::shared_ptr<HKFiletype> filetype() override { return nullptr; }
    std::shared_ptr<HKLocation> exportLocation() override { return nullptr; }
    HKSelection* matrix() override { return this; }
    HKDialogs& dialogs() override { return *this; }
    HKMainLoop& mainLoop() override { return *this; }
    HKNotifier* notifier() override { return this; }

    void setStatusIsBusy(bool busy) override { busyCalls.push_back(busy); }

    AlertResult runAlert(const Alert&) override { return {}; }
    // The answer goes back as the test set it: nullopt stands for Cancel, a vector for the chosen
    // paths. The request is kept so that a test can check what the panel would have allowed.
    std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest& panel) override {
        panels.push_back(panel);
        return panelAnswer;
    }
    std::optional<std::string> runSavePanel(const PanelRequest&) override { return std::nullopt; }

    // The delay is recorded but not waited for. With runAtOnce the task runs inside post(), so its
    // effects are there when the call that scheduled it returns; otherwise the test runs it from
    // later, at the moment it chooses.
    void post(std::chrono::milliseconds delay, std::function<void()> task) override {
        delays.push_back(delay);
        if (runAtOnce) {
            task();
        } else {
            later.push_back(std::move(task));
        }
    }

    void notify(const Notification& n) override { notes.push_back(n); }

    std::set<std::int32_t> selectionIndexes() const override { return {}; }
    void reloadData() override { ++reloads; }

    std::vector<bool> busyCalls;
    std::vector<PanelRequest> panels;
    std::optional<std::vector<std::string>> panelAnswer;
    std::vector<std::chrono::milliseconds> delays;
    bool runAtOnce = true;
    std::vector<std::function<void()>> later;
    std::vector<Notification> notes;
    int reloads = 0;
};

std::shared_ptr<Preferences> chime(bool on) {
    plist::Dict seed;
    seed.set("chimeImport", on);
    return Preferences::inMemory(seed);
}

// Every notice the list sends, as "will:key" / "did:key".
struct NoticeLog {
    // The callback captures this, so the log must stay at its address and be alive for every
    // change made to the list. A log built after the set-up leaves the set-up's notices out of
    // lines.
    explicit NoticeLog(HKImagesManager& list) {
        list.addObserver([this](const std::string& key, ChangePhase phase) {
            lines.push_back((phase == ChangePhase::Will ? "will:" : "did:") + key);
        });
    }
    std::vector<std::string> lines;
};

std::vector<std::string> relPaths(const HKImagesManager& list) {
    std::vector<std::string> out;
    for (const auto& image : list.images()) out.push_back(image->relPath());
    return out;
}

// The content is no real image, which is enough because the import goes by names. The fixtures
// rely on writeAll to make missing parent folders, as nothing else creates sub before sub/b.png.
void touch(const fs::path& p) { test::writeAll(p, "x"); }

// Holiday/{a.jpg, notes.txt, .DS_Store, sub/b.png}
fs::path makeHoliday() {
    // The extra level gives the folder a fixed name, whatever tempDir returns. Relative paths
    // start with that name, so the tests can spell them out.
    fs::path root = test::tempDir("holiday") / "Holiday";
    touch(root / "a.jpg");
    touch(root / "notes.txt");
    touch(root / ".DS_Store");
    touch(root / "sub" / "b.png");
    return root;
}

TEST(HKImagesManagerImport, FolderGivesRelativePathsFromItsOwnName) {
    FakeOwner owner;
    auto list = std::make_shared<HKImagesManager>(&owner, Flavour::Application, chime(true));
    fs::path holiday = makeHoliday();
    // A trailing slash does not change the folder's name.
    list->importImagesFromArray({holiday.string() + "/"});

    // Of the files in the tree, notes.txt and .DS_Store are dropped, which leaves two.
    ASSERT_EQ(list->numberOfImages(), 2);
    auto a = list->imageAtIndex(0), b = list->imageAtIndex(1);
    // The relative path is the folder's name plus the path below it, without the extension, while
    // name() keeps the extension: sub/b.png gives Holiday/sub/b and b.png.
    EXPECT_EQ(a->relPath(), "Holiday/a");
    EXPECT_EQ(a->name(), "a.jpg");
    EXPECT_EQ(a->path(), (holiday / "a.jpg").string());
    EXPECT_EQ(a->fileType(), kFileTypeJPEG);
    EXPECT_EQ(b->relPath(), "Holiday/sub/b");
    EXPECT_EQ(b->name(), "b.png");
    EXPECT_EQ(b->path(), (holiday / "sub" / "b.png").string());
}

TEST(HKImagesManagerImport, OnlyTheEntrysOwnNameCounts) {
    fs::path root = test::tempDir("names") / "Box";
    touch(root / ".hidden" / "c.jpg");           // inside a hidden folder: accepted
    fs::create_directories(root / "album.gif");  // a folder with an image extension: accepted as an image
    touch(root / "d.Jpg");                       // any mix of case
    touch(root / "e.PNG");
    touch(root / "f.jfif");  // another name of JPEG
    touch(root / "noext");
    touch(root / "g.svg");  // a format we do not read

    // This list has no owner, so the import must also work with nobody to mark busy, reload or
    // notify.
    HKImagesManager list;
    list.importImagesFromArray({root.string()});
    auto found = relPaths(list);
    // Sorted here so that the comparison checks which entries were accepted and not their order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Box/.hidden/c", "Box/album", "Box/d", "Box/e", "Box/f"}));
}

TEST(HKImagesManagerImport, SingleFilesAndMissingPaths) {
    FakeOwner owner;
    HKImagesManager list(&owner, Flavour::Application, chime(false));
    // Nothing exists at these paths: only names and extensions are tested.
    list.importImagesFromArray({"/x/y/photo.JPG", "/x/y/photo.Jpg", "/x/y/.photo.jpg", "/x/y/missing.tiff"});
    // The leading dot rules out .photo.jpg, so three of the four paths remain. A file given
    // directly has no folder to be relative to, and its relative path is the bare name without
    // extension.
    ASSERT_EQ(list.numberOfImages(), 3);
    EXPECT_EQ(list.imageAtIndex(0)->relPath(), "photo");
    EXPECT_EQ(list.imageAtIndex(0)->name(), "photo.JPG");
    EXPECT_EQ(list.imageAtIndex(1)->name(), "photo.Jpg");
    EXPECT_EQ(list.imageAtIndex(1)->fileType(), kFileTypeJPEG);
    EXPECT_EQ(list.imageAtIndex(2)->name(), "missing.tiff");
    EXPECT_EQ(list.imageAtIndex(2)->fileType(), kFileTypeTIFF);
    EXPECT_TRUE(owner.notes.empty()) << "chimeImport is off";
}

TEST(HKImagesManagerImport, NoticesBusyMarkAndNotificationOfEachImport) {
    FakeOwner owner;
    HKImagesManager list(&owner, Flavour::Application, chime(true));
    NoticeLog log(list);
    fs::path holiday = makeHoliday();

    list.importImagesFromArray({holiday.string()});
    // The whole sequence is pinned. One exportIsEnabled pair comes before the change and one after
    // it; between them all four will notices are sent before the first did, so an observer can
    // still read the old values during any will.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "will:exportIsEnabled", "did:exportIsEnabled", "will:exportEnabled",
                             "will:images", "will:imagesManager", "will:imagesManager.images",
                             "did:exportEnabled", "did:images", "did:imagesManager",
                             "did:imagesManager.images", "will:exportIsEnabled", "did:exportIsEnabled"}));
    // The mark must be cleared as well as set: without the closing false the owner would stay busy
    // after the import.
    EXPECT_EQ(owner.busyCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(owner.reloads, 1);
    ASSERT_EQ(owner.notes.size(), 1u);
    EXPECT_EQ(owner.notes[0].title, "Import done");
    EXPECT_EQ(owner.notes[0].description, "Brevato successfully imported 2 images.");
    EXPECT_EQ(owner.notes[0].notificationName, "Import Successful");
    EXPECT_EQ(owner.notes[0].clickContext, "import");
    EXPECT_EQ(owner.notes[0].priority, 0);
    EXPECT_FALSE(owner.notes[0].sticky);

    // No duplicate check: the second import doubles the list and reports
    // what it added.
    list.importImagesFromArray({holiday.string(), "/elsewhere/one.gif"});
    // Two images were there, the folder adds the same two again and one.gif makes five. The
    // message counts this import alone, 2 + 1 = 3.
    EXPECT_EQ(list.numberOfImages(), 5);
    ASSERT_EQ(owner.notes.size(), 2u);
    EXPECT_EQ(owner.notes[1].description, "Brevato successfully imported 3 images.");
}

TEST(HKImagesManagerImport, DropletFlavourNeitherMarksBusyNorNotifiesNorReloads) {
    FakeOwner owner;
    HKImagesManager list(&owner, Flavour::Droplet, chime(true));
    list.importImagesFromArray({makeHoliday().string()});
    EXPECT_EQ(list.numberOfImages(), 2);
    EXPECT_TRUE(owner.busyCalls.empty());
    EXPECT_TRUE(owner.notes.empty());
    EXPECT_EQ(owner.reloads, 0);

    // Removal sends only the owner's and the list's value notices.
    NoticeLog log(list);
    list.removeImagesAtIndexes({0});
    // The pairs nest here, with the did notices in reverse order of the will notices, whereas the
    // import above sends both in the same order.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"will:exportIsEnabled", "will:imagesManager", "will:images",
                                        "did:images", "did:imagesManager", "did:exportIsEnabled"}));
    EXPECT_EQ(owner.reloads, 0);
    EXPECT_EQ(relPaths(list), (std::vector<std::string>{"Holiday/sub/b"}));
}

TEST(HKImagesManagerImport, OpenPanelSchedulesTheImportOnTheMainLoop) {
    FakeOwner owner;
    auto list = std::make_shared<HKImagesManager>(&owner, Flavour::Application, chime(false));

    owner.panelAnswer = std::nullopt;  // Cancel
    list->addImages();
    ASSERT_EQ(owner.panels.size(), 1u);
    EXPECT_TRUE(owner.panels[0].canChooseFiles);
    EXPECT_TRUE(owner.panels[0].canChooseDirectories);
    EXPECT_TRUE(owner.panels[0].allowsMultipleSelection);
    // An empty list sets no limit on types in the panel, so the import's own name test is what
    // drops unsuitable files.
    EXPECT_TRUE(owner.panels[0].allowedFileTypes.empty());
    EXPECT_TRUE(owner.delays.empty());

    owner.panelAnswer = std::vector<std::string>{"/a/one.png", "/a/two.jpg"};
    list->addImages();
    // A single delay after two calls shows that the cancelled panel scheduled nothing. The fake
    // ran the task inside post(), so both images are already in the list on the next line.
    EXPECT_EQ(owner.delays, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10)}));
    EXPECT_EQ(list->numberOfImages(), 2);
}

TEST(HKImagesManagerImport, ImportScheduledForAListThatIsGoneDoesNothing) {
    FakeOwner owner;
    owner.runAtOnce = false;
    owner.panelAnswer = std::vector<std::string>{"/a/one.png"};
    // The scheduled task must not own the list. If it held a strong reference, the reset below
    // would not end the list, the import would run and busyCalls would no longer be empty.
    auto list = std::make_shared<HKImagesManager>(&owner, Flavour::Application, chime(true));
    list->addImages();
    list.reset();  // the window closed before the main loop ran the task
    ASSERT_EQ(owner.later.size(), 1u);
    owner.later[0]();
    EXPECT_TRUE(owner.busyCalls.empty());
}

// Each letter becomes a path such as /p/A.jpg. The letters() helper reads it back by position, so
// the two must change together.
HKImagesManager::ImageList lettered(const std::string& letters) {
    HKImagesManager::ImageList out;
    for (char c : letters)
        out.push_back(std::make_shared<BVImage>("/p/" + std::string(1, c) + ".jpg", "x", "x"));
    return out;
}

std::string letters(const HKImagesManager& list) {
    std::string s;
    // Index 3 is the character right after the "/p/" that lettered() puts in front.
    for (const auto& image : list.images()) s += image->path()[3];
    return s;
}

TEST(HKImagesManagerEdit, RemovalKeepsTheOthersInOrder) {
    FakeOwner owner;
    HKImagesManager list(&owner);
    list.setImages(lettered("ABCD"));
    NoticeLog log(list);
    // The indexes refer to the list before anything is removed, so A and C go. Removing them one
    // by one from the front would shift the rest and take A and D instead. 7 and -1 match no image
    // and are passed over.
    list.imageBrowser(nullptr, std::set<std::int32_t>{0, 2, 7, -1});
    EXPECT_EQ(letters(list), "BD");
    EXPECT_EQ(owner.reloads, 1);
    EXPECT_EQ(log.lines.front(), "will:exportEnabled");
    EXPECT_EQ(log.lines.back(), "did:imagesManager.images");
    EXPECT_EQ(log.lines.size(), 14u);

    // Two images are left, so 5 and -1 remove nothing. Reading outside the range gives null, also
    // at 2, which equals the count.
    list.removeImageAtIndex(5);
    list.removeImageAtIndex(-1);
    EXPECT_EQ(letters(list), "BD");
    EXPECT_EQ(list.imageAtIndex(2), nullptr);
    EXPECT_EQ(list.imageAtIndex(-1), nullptr);
}

TEST(HKImagesManagerEdit, MovesAroundTheAnchor) {
    struct Case {
        std::set<std::int32_t> from;
        std::int32_t to;
        const char* expected;
    };
    // The target is an index into the list before the move. For {0, 1} to 3 the anchor is D: A and
    // B are taken out and put back just before it, giving CABDE. Inserting at place 3 of the
    // remaining CDE would give CDEAB. For {0, 2} to 2 the anchor C moves itself, so D takes its
    // role and the result is BACDE.
    const Case cases[] = {
        {{0, 1}, 3, "CABDE"}, {{1}, 1, "ABCDE"},     // onto its own place
        {{0}, 5, "BCDEA"},                           // past the end: appended
        {{3}, 0, "DABCE"},    {{0, 2}, 2, "BACDE"},  // the anchor moves too: before the next one that stays
        {{3, 4}, 3, "ABCDE"},                        // anchor and everything after it move: appended
        {{}, 2, "ABCDE"},
    };
    for (const Case& c : cases) {
        HKImagesManager list;
        list.setImages(lettered("ABCDE"));
        NoticeLog log(list);
        // The answer is true even when nothing changes place, as with the empty set.
        EXPECT_TRUE(list.imageBrowser(nullptr, c.from, c.to));
        EXPECT_EQ(letters(list), c.expected) << "to " << c.to;
        // Unlike removal, a reorder sends no notices to the list's observers.
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(HKImagesManagerEdit, InsertKeepsOrder) {
    HKImagesManager list;
    list.setImages(lettered("AD"));
    list.insertObjectsFromArray(lettered("BC"), 1);
    // An index past the end appends, so 99 on a list of four puts E last.
    list.insertObjectsFromArray(lettered("E"), 99);
    EXPECT_EQ(letters(list), "ABCDE");
}

TEST(HKImagesManagerEdit, WorkerRemovalWhileTheMainThreadImportsAndReads) {
    HKImagesManager list;
    std::atomic<bool> done{false};
    // The worker removes by index without knowing how many images there are, so it often names
    // places that are already empty.
    std::thread worker([&] {
        while (!done) list.removeImagesAtIndexes({0, 1, 2});
    });
    for (int i = 0; i < 200; ++i) {
        list.importImagesFromArray({"/a/1.jpg", "/a/2.jpg", "/a/3.jpg"});
        // The worker may take out any of these images meanwhile, so no count can be checked, just
        // that each name is intact: 1.jpg has five characters. EXPECT is needed here, because an
        // ASSERT would return with the thread still joinable, and its destructor would end the
        // program.
        for (const auto& image : list.images()) EXPECT_EQ(image->name().size(), 5u);
        (void)list.imageAtIndex(1);
    }
    // This has to come before join(), or the worker would loop for ever and the test would hang.
    done = true;
    worker.join();
}

TEST(FolderWalk, SortedDepthFirstAndEveryEntryOnce) {
    fs::path root = test::tempDir("walk") / "F";
    touch(root / "b" / "c.png");
    touch(root / "a.jpg");
    touch(root / ".h");
    fs::create_directories(root / "e");
    fs::create_symlink(root, root / "b" / "up");  // back to an ancestor
    fs::create_symlink("b", root / "z");          // a folder already walked
    fs::create_symlink(root / "b" / "c.png", root / "y.png");
    // Names are sorted within a folder, and a folder's content follows directly after it. The
    // links up and z appear as entries, but nothing is listed below them because their targets
    // were already walked.
    EXPECT_EQ(TNFileManagerExtensions::subpathsAtPath(root.string()),
              (std::vector<std::string>{".h", "a.jpg", "b", "b/c.png", "b/up", "e", "y.png", "z"}));
}

TEST(FolderWalk, LinkLoopEndsTheImport) {
    fs::path root = test::tempDir("loop") / "Loop";
    touch(root / "deep" / "x.jpg");
    // The target is relative to the link's folder, so again leads from deep back to Loop. A walk
    // that did not remember visited folders would go down through deep/again/deep over and over.
    fs::create_symlink("..", root / "deep" / "again");
    fs::create_symlink(root / "deep", root / "deep" / "self.jpg");
    HKImagesManager list;
    list.importImagesFromArray({root.string()});
    // "self.jpg" is a link to a folder named like an image: added by name.
    EXPECT_EQ(relPaths(list), (std::vector<std::string>{"Loop/deep/self", "Loop/deep/x"}));
}

TEST(FolderWalk, FolderThatCannotBeReadIsListedButNotEntered) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    fs::path root = test::tempDir("locked") / "L";
    touch(root / "closed" / "in.jpg");
    touch(root / "open.jpg");
    // Mode 0 leaves the folder visible in its parent but stops it from being opened. Such a folder
    // must not end the walk: open.jpg, which sorts after it, is still found.
    ASSERT_EQ(chmod((root / "closed").c_str(), 0), 0);
    auto entries = TNFileManagerExtensions::subpathsAtPath(root.string());
    // The rights come back before the comparison, so the folder can be deleted whatever the
    // result.
    chmod((root / "closed").c_str(), 0755);
    EXPECT_EQ(entries, (std::vector<std::string>{"closed", "open.jpg"}));
}

TEST(CreateDirectoryIfNecessary, FolderFileAndMissing) {
    fs::path dir = test::tempDir("mkdir");
    touch(dir / "plain");
    // False means that something other than a folder already stands at this very path, and the
    // file is left as it was. An existing folder gives true, and missing parents are created along
    // with the last one.
    EXPECT_FALSE(TNFileManagerExtensions::createDirectoryIfNecessary((dir / "plain").string()));
    EXPECT_TRUE(fs::is_regular_file(dir / "plain"));
    EXPECT_TRUE(TNFileManagerExtensions::createDirectoryIfNecessary(dir.string()));
    EXPECT_TRUE(TNFileManagerExtensions::createDirectoryIfNecessary((dir / "p" / "q" / "r").string()));
    EXPECT_TRUE(fs::is_directory(dir / "p" / "q" / "r"));
    // A parent that is a plain file: the creation fails, and the answer is
    // still YES, as the callers expect.
    EXPECT_TRUE(TNFileManagerExtensions::createDirectoryIfNecessary((dir / "plain" / "sub").string()));
    // True is therefore no proof that the folder exists; a caller that depends on it has to look
    // for itself.
    EXPECT_FALSE(fs::exists(dir / "plain" / "sub"));
}

}  // namespace
}  // namespace bv
