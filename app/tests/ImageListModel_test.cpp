// Drops on a document's image list: files and folders from a file manager,
// URLs that are no local files, pictures dragged out of a web browser (kept
// as numbered TIFF files, winning over file names, refused when they are no
// picture, said when they cannot be kept), rows reordered within the list,
// and a folder of ten thousand files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <filesystem>

#include <vips/vips8>

#include "app/document/ImageListModel.h"
#include "app/tests/AppTestSupport.h"
#include "core/export/DraggedImage.h"
#include "core/prefs/UserFolders.h"
#include "core/render/VipsRuntime.h"
#include "core/util/SafeWrite.h"

namespace bv::app {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

// The path goes in as plain text and QUrl::fromLocalFile does the encoding, so a test folder with
// spaces or a percent sign in its name still gives a valid file: URL.
QUrl fileUrl(const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); }

// libvips allocates the buffer itself and hands over ownership, so it has to go back through
// g_free. That is possible right here because QByteArray's constructor from pointer and length
// makes its own deep copy.
QByteArray pngBytes(const vips::VImage& image) {
    void* buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(".png", &buffer, &length);
    QByteArray bytes(static_cast<const char*>(buffer), qsizetype(length));
    g_free(buffer);
    return bytes;
}

// A small picture with some transparency, as a web page's PNG has.
QByteArray webPicture() {
    // Band 0 of xyz holds the column number, 0 to 39, so times 6 it runs from 0 to 234 and stays
    // within 8 bits, as do 255 - x and x / 2 below. The last band is a constant 128, the
    // half-transparent alpha.
    vips::VImage x = vips::VImage::xyz(40, 30)[0] * 6;
    // The arithmetic above leaves bands wider than 8 bits, hence the cast to UCHAR. The sRGB tag
    // makes the four bands count as RGB plus alpha when the PNG is written.
    return pngBytes(vips::VImage::bandjoin({x, 255 - x, x / 2, vips::VImage::black(40, 30) + 128})
                        .cast(VIPS_FORMAT_UCHAR)
                        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)));
}

// Gives each test in-memory preferences and an emptied BVTemp, and sees the documents off at the
// end. Tests make documents through document(), feed them with drop() or a view's events, and
// compare the list with what lies on disc.
class DropTest : public ::testing::Test {
protected:
    // Runs once, before the first DropTest object exists. The order matters: the constructor asks
    // UserFolders for the dragged images folder, and by then the environment must already point
    // into the test's home.
    static void SetUpTestSuite() {
        // The private temporary folder (and BVTemp in it) inside the test's home.
        const fs::path runtime = bv::test::tempDir("runtime");
        ::chmod(runtime.c_str(), 0700);
        // Remembered only when the variable was set. An empty optional thus means "was absent",
        // and TearDownTestSuite unsets the variable instead of leaving it as an empty string.
        if (const char* before = ::getenv("XDG_RUNTIME_DIR")) runtimeBefore() = before;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        startVips();
    }
    static void TearDownTestSuite() {
        if (runtimeBefore())
            ::setenv("XDG_RUNTIME_DIR", runtimeBefore()->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // A static local shared by the two static suite hooks, which have no fixture object to keep
    // the value in.
    static std::optional<std::string>& runtimeBefore() {
        static std::optional<std::string> value;
        return value;
    }

    DropTest() {
        prefs_ = Preferences::inMemory();
        checkDefaultValues(*prefs_);
        // Every test starts with an empty BVTemp of its own.
        auto folder = UserFolders::draggedImagesFolder();
        // A failure is reported but does not stop the constructor. bvtemp_ is then an empty path,
        // and the error_code form of the iterator below gives an empty loop instead of an
        // exception.
        EXPECT_TRUE(folder.ok()) << folder.error();
        bvtemp_ = folder.ok() ? fs::path(*folder) : fs::path();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(bvtemp_, ec)) fs::remove_all(e.path(), ec);
    }
    // closeNow() need not destroy a document on the spot, so the event loop runs until each
    // QPointer has turned null. This happens in the destructor's body, while prefs_ and the other
    // members still exist.
    ~DropTest() override {
        for (auto& d : docs_)
            if (d) d->closeNow();
        waitFor([&] {
            for (auto& d : docs_)
                if (d) return false;
            return true;
        });
    }

    // The document is a bare new with no owner here. docs_ holds a QPointer to it, which turns
    // null when the window is deleted, so the destructor can tell finished documents from living
    // ones.
    MyDocument* document() {
        MyDocument::Services services;
        services.prefs = prefs_;
        auto* doc = new MyDocument(services);
        docs_.push_back(doc);
        doc->show();
        return doc;
    }
    static ImageListModel* modelOf(MyDocument* doc) { return doc->findChild<ImageListModel*>(); }
    // Calls the model directly, without a view and without asking canDropMimeData first. Row -1
    // with an invalid parent is how Qt names a drop on the list as a whole, not between two rows.
    // The result tells whether the model took the data.
    static bool drop(MyDocument* doc, const QMimeData& data) {
        return modelOf(doc)->dropMimeData(&data, Qt::CopyAction, -1, 0, {});
    }
    // Read from the images manager, not from the model, so a test can compare the two.
    static std::vector<std::string> names(MyDocument* doc) {
        std::vector<std::string> out;
        for (const auto& i : doc->imagesManager()->images()) out.push_back(i->name());
        return out;
    }
    static std::vector<std::string> relPaths(MyDocument* doc) {
        std::vector<std::string> out;
        for (const auto& i : doc->imagesManager()->images()) out.push_back(i->relPath());
        return out;
    }
    // A directory iterator gives names in no fixed order, so they are sorted before comparing.
    // This form throws if BVTemp is no folder; a caller that may have removed it checks first.
    std::vector<std::string> inBVTemp() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(bvtemp_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<Preferences> prefs_;
    fs::path bvtemp_;
    std::vector<QPointer<MyDocument>> docs_;
};

// Through a view's own drag events, as a file manager's drop arrives.
TEST_F(DropTest, FilesAndFoldersFromElsewhereAreImportedAndOtherUrlsIgnored) {
    // The files hold nothing but an "x", so the import has to go by their names, not by decoding
    // them. notes.txt and .DS_Store are there to be left out.
    const fs::path dir = bv::test::tempDir("dropped");
    for (const char* f : {"one.jpg", "two.png", "Holiday/a.jpg", "Holiday/notes.txt", "Holiday/.DS_Store",
                          "Holiday/sub/b.png"})
        bv::test::writeAll(dir / f, "x");
    const QUrl web(QStringLiteral("https://example.org/picture.jpg"));
    // A file dropped by itself gets its bare name without extension as relPath. From a dropped
    // folder the folder's own name is kept in front: Holiday/sub/b.png becomes "Holiday/sub/b",
    // while the shown name stays "b.png".
    struct Case {
        const char* what;
        QList<QUrl> urls;
        bool accepted;
        std::vector<std::string> names;
        std::vector<std::string> relPaths;
    } cases[] = {
        {"two files",
         {fileUrl(dir / "one.jpg"), fileUrl(dir / "two.png")},
         true,
         {"one.jpg", "two.png"},
         {"one", "two"}},
        {"a folder, relative to its parent",
         {fileUrl(dir / "Holiday")},
         true,
         {"a.jpg", "b.png"},
         {"Holiday/a", "Holiday/sub/b"}},
        {"a web address alone", {web}, false, {}, {}},
        {"a web address beside a file", {web, fileUrl(dir / "one.jpg")}, true, {"one.jpg"}, {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document for each case, so each list starts empty and the expected names are the
        // whole list.
        MyDocument* doc = document();
        // The view lives on the stack and borrows the document's model. It is gone at the end of
        // the case, well before the fixture closes the document that owns the model.
        QListView view;
        view.setModel(modelOf(doc));
        view.setDragDropMode(QAbstractItemView::DragDrop);
        view.resize(300, 300);
        view.show();
        QMimeData data;
        data.setUrls(c.urls);
        const QPoint at(150, 150);
        // The events go to the viewport in the order Qt sends them: enter, move, drop. The point
        // (150, 150) lies inside the 300 by 300 view and, the list being empty, on no row.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &move);
        EXPECT_EQ(move.isAccepted(), c.accepted);
        // Sent even where the move was refused, so the case of a web address alone also shows that
        // such a drop adds nothing.
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &dropped);
        EXPECT_EQ(names(doc), c.names);
        EXPECT_EQ(relPaths(doc), c.relPaths);
        EXPECT_EQ(view.model()->rowCount(), int(c.names.size()));
        EXPECT_FALSE(doc->statusIsBusy());
    }
}

TEST_F(DropTest, PicturesAreNumberedByTheFilesInBVTempNotByTheList) {
    MyDocument* doc = document();
    QMimeData png;
    png.setData(QStringLiteral("image/png"), webPicture());
    ASSERT_TRUE(drop(doc, png));
    ASSERT_EQ(names(doc), (std::vector<std::string>{"DraggedImage 1.tiff"}));
    EXPECT_EQ(relPaths(doc), (std::vector<std::string>{"DraggedImage 1"}));
    const auto first = doc->imagesManager()->imageAtIndex(0);
    EXPECT_EQ(first->path(), (bvtemp_ / "DraggedImage 1.tiff").string());
    // Opened again from disc through libvips, so the checks below see the stored file and not the
    // picture that was dropped.
    vips::VImage kept = vips::VImage::new_from_file(first->path().c_str());
    // libvips records the loader it chose by content. "tiffload" shows a real TIFF, where PNG
    // bytes merely saved under a .tiff name would give a PNG loader.
    EXPECT_EQ(kept.get_string("vips-loader"), std::string("tiffload"));
    EXPECT_EQ(kept.bands(), 4) << "alpha is kept";
    EXPECT_EQ(modelOf(doc)->data(modelOf(doc)->index(0, 0)).toString(),
              QStringLiteral("DraggedImage 1.tiff"));

    // Removed from the list, the file stays, and the next picture is the 2nd.
    doc->imagesManager()->removeImagesAtIndexes({0});
    // The list is empty at this point. Numbering by its length would give 1 again and collide with
    // the file still in BVTemp; looking at the folder gives 2.
    ASSERT_TRUE(drop(doc, png));
    EXPECT_EQ(names(doc), (std::vector<std::string>{"DraggedImage 2.tiff"}));

    EXPECT_EQ(inBVTemp(), (std::vector<std::string>{"DraggedImage 1.tiff", "DraggedImage 2.tiff"}));
}

// A picture Qt decoded (one of this process, or another program's format the
// platform converted) keeps its bands and its depth.
TEST_F(DropTest, PicturesQtDecodedKeepTheirSamples) {
    // Every pixel gets the same colour, so a single getpoint() later speaks for the whole picture.
    auto filled = [](QImage::Format format, QColor colour) {
        QImage image(5, 4, format);
        image.fill(colour);
        return image;
    };
    // The values are chosen to show losses. Through 8 bits, 1000 would become 4 and return as 4 *
    // 257 = 1028. With alpha 77 multiplied in, 200 would become 60 and return as 199. Three
    // different colour values also reveal swapped channels, and RGBX64's fourth channel is padding
    // that must not become a band.
    struct Case {
        const char* what;
        QImage image;
        int bands;
        VipsBandFormat format;
        std::vector<double> pixel;
    } cases[] = {
        {"8-bit with alpha",
         filled(QImage::Format_ARGB32, QColor(10, 200, 30, 77)),
         4,
         VIPS_FORMAT_UCHAR,
         {10, 200, 30, 77}},
        {"16-bit without alpha",
         filled(QImage::Format_RGBX64, QColor::fromRgba64(1000, 40000, 65535)),
         3,
         VIPS_FORMAT_USHORT,
         {1000, 40000, 65535}},
        {"8-bit grey", filled(QImage::Format_Grayscale8, QColor(99, 99, 99)), 1, VIPS_FORMAT_UCHAR, {99}},
    };
    // One document takes all the cases, so its list and the numbers in BVTemp grow together: 1, 2,
    // 3. That is why only the last name is compared.
    MyDocument* doc = document();
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        // The QImage travels inside the mime data as an object, without encoded bytes, unlike the
        // PNG drops of the other tests.
        data.setImageData(c.image);
        ASSERT_TRUE(drop(doc, data));
        const std::string name = DraggedImage::fileName(++number);
        ASSERT_EQ(names(doc).back(), name);
        vips::VImage kept = vips::VImage::new_from_file((bvtemp_ / name).c_str());
        EXPECT_EQ(kept.bands(), c.bands);
        EXPECT_EQ(kept.format(), c.format);
        EXPECT_EQ(kept.getpoint(2, 2), c.pixel);
    }
}

TEST_F(DropTest, PictureDataWinsOverFileNamesAndWhatIsNoPictureIsRefused) {
    MyDocument* doc = document();
    const fs::path file = bv::test::tempDir("named") / "named.jpg";
    bv::test::writeAll(file, "x");

    // The drop offers both a file URL and picture bytes. If both were used the list would have two
    // entries, so one name proves that named.jpg was passed over.
    QMimeData both;
    both.setUrls({fileUrl(file)});
    both.setData(QStringLiteral("image/png"), webPicture());
    ASSERT_TRUE(drop(doc, both));
    EXPECT_EQ(names(doc), (std::vector<std::string>{"DraggedImage 1.tiff"}));

    // Words offered as a PNG, with a file name beside them: refused, nothing
    // written, nothing said, and the file name not taken instead.
    QMimeData words;
    words.setData(QStringLiteral("image/png"), QByteArray("<html>not a picture</html>"));
    words.setUrls({fileUrl(file)});
    EXPECT_FALSE(drop(doc, words));
    EXPECT_EQ(names(doc), (std::vector<std::string>{"DraggedImage 1.tiff"}));
    EXPECT_EQ(inBVTemp(), (std::vector<std::string>{"DraggedImage 1.tiff"}));
    EXPECT_EQ(test::alertOn(doc), nullptr);
}

// Where the original added the path of a file it had not written, the user
// is told why and nothing is added.
TEST_F(DropTest, APictureThatCannotBeKeptIsSaidAndNotAdded) {
    // fault breaks the saving and mend undoes it, each given the path of BVTemp. reason is a piece
    // of text the alert must contain: the folder's name when the folder is at fault, the file's
    // name when its writing is.
    struct Case {
        const char* what;
        std::function<void(const fs::path& bvtemp)> fault;
        std::function<void(const fs::path& bvtemp)> mend;
        const char* reason;
    } cases[] = {
        {"BVTemp is a plain file",
         [](const fs::path& p) {
             // The folder has to go first, since a plain file is to take its very path. mend later
             // deletes that file without putting a folder back.
             fs::remove_all(p);
             bv::test::writeAll(p, "in the way");
         },
         [](const fs::path& p) { fs::remove(p); }, "BVTemp"},
        {"the disc is full", [](const fs::path&) { injectWriteFailureForTesting(ENOSPC); },
         [](const fs::path&) { injectWriteFailureForTesting(0); }, "DraggedImage 1.tiff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MyDocument* doc = document();
        QMimeData png;
        png.setData(QStringLiteral("image/png"), webPicture());
        c.fault(bvtemp_);
        const bool dropped = drop(doc, png);
        // Mended right after the drop and before any check, so a failed check cannot leave the
        // fault in force for the following case or test.
        c.mend(bvtemp_);
        EXPECT_FALSE(dropped);
        EXPECT_EQ(doc->imagesManager()->numberOfImages(), 0);
        // The alert need not be up when drop() returns, so the event loop gets up to five seconds
        // to show it.
        ASSERT_TRUE(waitFor([&] { return test::alertOn(doc) != nullptr; }, 5000));
        QMessageBox* box = test::alertOn(doc);
        EXPECT_EQ(box->text(), QString::fromLatin1(droptext::kNotKept));
        EXPECT_TRUE(box->informativeText().contains(QString::fromLatin1(c.reason)))
            << box->informativeText().toStdString();
        EXPECT_TRUE(test::answerAlert(doc, QStringLiteral("OK")));
        std::error_code ec;
        // After the first case BVTemp does not exist, and inBVTemp() would throw. Where the folder
        // is there, it must hold no half-written file.
        if (fs::is_directory(bvtemp_, ec)) {
            EXPECT_TRUE(inBVTemp().empty());
        }
    }
}

TEST_F(DropTest, AReadOnlyBVTempIsSaidAndNothingAdded) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    MyDocument* doc = document();
    QMimeData png;
    png.setData(QStringLiteral("image/png"), webPicture());
    ::chmod(bvtemp_.c_str(), 0500);
    // With mode 0500 BVTemp can be listed but takes no new file. Mode 0700 comes back before the
    // checks, so that a failed one does not leave a folder the next test cannot empty.
    const bool dropped = drop(doc, png);
    ::chmod(bvtemp_.c_str(), 0700);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(doc->imagesManager()->numberOfImages(), 0);
    ASSERT_TRUE(waitFor([&] { return test::alertOn(doc) != nullptr; }, 5000));
    // The expected words come from strerror, as the system's text for EACCES differs between
    // platforms.
    EXPECT_TRUE(test::alertOn(doc)->informativeText().contains(QString::fromLatin1(std::strerror(EACCES))));
    EXPECT_TRUE(test::answerAlert(doc, QStringLiteral("OK")));
    EXPECT_TRUE(inBVTemp().empty());
}

TEST_F(DropTest, RowsMoveByTheListsRuleAndOnlyWithinTheirOwnList) {
    const fs::path dir = bv::test::tempDir("rows");
    std::vector<std::string> paths;
    for (const char* n : {"A.jpg", "B.jpg", "C.jpg", "D.jpg", "E.jpg"}) {
        bv::test::writeAll(dir / n, "x");
        paths.push_back((dir / n).string());
    }
    MyDocument* doc = document();
    MyDocument* other = document();
    // Both lists hold the very same paths. A foreign row can therefore not be told by its path,
    // only by the list it was dragged from.
    doc->imagesManager()->importImagesFromArray(paths);
    other->imagesManager()->importImagesFromArray(paths);
    ImageListModel* model = modelOf(doc);
    // mimeData() returns a new object that belongs to the caller, hence the unique_ptr. `to` is
    // the gap before which the rows go, counted while they are still in place. The result is this
    // document's list afterwards, whether or not the drop was taken.
    auto moved = [&](QModelIndexList rows, int to, ImageListModel* from) {
        std::unique_ptr<QMimeData> drag(from->mimeData(rows));
        model->dropMimeData(drag.get(), Qt::MoveAction, to, 0, {});
        return names(doc);
    };
    using Names = std::vector<std::string>;
    // A and B go to gap 3, between C and D. Taking two rows out above the gap shifts it to 3 - 2 =
    // 1, so they land at rows 1 and 2 in their old order.
    EXPECT_EQ(moved({model->index(0, 0), model->index(1, 0)}, 3, model),
              (Names{"C.jpg", "A.jpg", "B.jpg", "D.jpg", "E.jpg"}));
    // A row dropped on the gap just before itself stays where it is.
    EXPECT_EQ(moved({model->index(1, 0)}, 1, model), (Names{"C.jpg", "A.jpg", "B.jpg", "D.jpg", "E.jpg"}));
    // Gap 5 is the end of a list of five; C, taken from the top, lands at row 4.
    EXPECT_EQ(moved({model->index(0, 0)}, 5, model), (Names{"A.jpg", "B.jpg", "D.jpg", "E.jpg", "C.jpg"}));
    EXPECT_EQ(model->data(model->index(4, 0)).toString(), QStringLiteral("C.jpg"));

    // Rows dragged from another window are that window's: they move nothing here.
    ImageListModel* theirs = modelOf(other);
    std::unique_ptr<QMimeData> foreign(theirs->mimeData({theirs->index(0, 0)}));
    // A view asks canDropMimeData before it drops, but dropMimeData can also be called without it.
    // So the refusal is checked in both, here and through moved() below.
    EXPECT_FALSE(model->canDropMimeData(foreign.get(), Qt::MoveAction, 4, 0, {}));
    EXPECT_EQ(moved({theirs->index(0, 0)}, 4, theirs), (Names{"A.jpg", "B.jpg", "D.jpg", "E.jpg", "C.jpg"}));
    // The source list must keep its row too, although the action was a move.
    EXPECT_EQ(names(other), (Names{"A.jpg", "B.jpg", "C.jpg", "D.jpg", "E.jpg"}));
}

TEST_F(DropTest, AFolderOfTenThousandLinksIsListedWhole) {
    const fs::path dir = bv::test::tempDir("many");
    // Beside the dropped folder, not inside it, so the three real files do not add to the count.
    const fs::path sources = dir / "sources";
    fs::create_directories(sources);
    std::vector<fs::path> jpegs;
    for (int i = 0; i < 3; ++i) {
        jpegs.push_back(sources / ("s" + std::to_string(i) + ".jpg"));
        bv::test::writeAll(jpegs.back(), "x");
    }
    const fs::path folder = dir / "Card";
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        // Integer division puts a thousand names in each folder: 1234 goes to roll1 and 9999 to
        // roll9.
        const fs::path sub = folder / ("roll" + std::to_string(i / 1000));
        // Ten text files lie among the links, one per folder. Any of them taken as an image would
        // make the count differ from kFiles.
        if (i % 1000 == 0) {
            fs::create_directories(sub);
            bv::test::writeAll(sub / "index.txt", "not an image");
        }
        fs::create_symlink(jpegs[std::size_t(i % 3)], sub / name);
    }
    MyDocument* doc = document();
    QMimeData data;
    data.setUrls({fileUrl(folder)});
    ASSERT_TRUE(drop(doc, data));
    // An import this large may still be going when drop() returns, so the count waits for the busy
    // flag to clear.
    ASSERT_TRUE(waitFor([&] { return !doc->statusIsBusy(); }));
    ASSERT_EQ(doc->imagesManager()->numberOfImages(), kFiles);
    EXPECT_EQ(modelOf(doc)->rowCount(), kFiles);
    const auto images = doc->imagesManager()->images();
    EXPECT_EQ(images.front()->relPath(), "Card/roll0/IMG_00000");
    // Index and number agree only if the whole list is in name order, across the folders as well
    // as within them.
    EXPECT_EQ(images[1234]->relPath(), "Card/roll1/IMG_01234");
    EXPECT_EQ(images.back()->relPath(), "Card/roll9/IMG_09999");
    // The list keeps the link's own path. Following it would give sources/s0.jpg, since 9999 % 3
    // is 0, and thousands of rows would share one path.
    EXPECT_EQ(images.back()->path(), (folder / "roll9" / "IMG_09999.jpg").string());
}

}  // namespace
}  // namespace bv::app
