// The preferences window over a domain of its own: each control writes its
// key, follows a change made elsewhere (on any thread), and stops listening
// when it is gone.
#include "app/PreferencesWindow.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <atomic>
#include <thread>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(", ").toStdString() << ']';
}

namespace {

using bv::Preferences;
using bv::app::PreferencesWindow;

std::shared_ptr<Preferences> defaults() {
    auto prefs = Preferences::inMemory();
    bv::checkDefaultValues(*prefs);
    return prefs;
}

// Lets queued calls run until the condition holds (or a generous limit).
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!condition()) QTest::qWait(1);
    }
    return condition();
}

const char* const kFlags[] = {"matrixShadowed",
                              "matrixOutlined",
                              "matrixTitled",
                              "matrixSubtitled",
                              "antialias",
                              "exportEXIF",
                              "warnForOverwrite",
                              "exportOnlySelectedImages",
                              "removeFromMatrixAfterExport",
                              "importImagesInNewWindow",
                              "chimeImport",
                              "chimeExport"};
const char* const kColors[] = {"matrixBgColor", "matrixSelectionColor",  "matrixOutlineColor",
                               "titleColor",    "highlightedTitleColor", "subtitleColor"};
const char* const kChoices[] = {"engine", "interpolation", "colorRenderingIntent", "unit"};

bool near(const bv::Color& a, const QColor& b) {
    const double e = 1.0 / 255;
    return std::abs(a.red - b.redF()) < e && std::abs(a.green - b.greenF()) < e &&
           std::abs(a.blue - b.blueF()) < e && std::abs(a.alpha - b.alphaF()) < e;
}

bv::Color storedColor(const Preferences& prefs, const char* key) {
    auto value = prefs.objectForKey(key);
    EXPECT_TRUE(value && value->isData()) << key;
    if (!value || !value->isData()) return {};
    auto color = bv::unarchiveColor(value->data());
    EXPECT_TRUE(color.ok()) << key;
    return color.ok() ? *color : bv::Color{};
}

TEST(PreferencesWindow, ShowsEveryPreferenceUnderItsLabelAndIsNotModal) {
    PreferencesWindow window(defaults());
    EXPECT_FALSE(window.isModal());
    QSet<QString> names;
    auto expectNamed = [&](const char* key) {
        QWidget* control = window.controlForKey(key);
        ASSERT_NE(control, nullptr) << key;
        const QString name = control->accessibleName();
        EXPECT_FALSE(name.isEmpty()) << key;
        EXPECT_FALSE(names.contains(name)) << key << " shares its name " << name.toStdString();
        names.insert(name);
        // What a screen reader (and an AT-SPI test) reads: on Linux a list's
        // name is its current item, and its label comes as a relation.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(iface, nullptr) << key;
        if (qobject_cast<QComboBox*>(control)) {
            QStringList labels;
            for (const auto& [label, relation] : iface->relations(QAccessible::Label))
                labels.append(label->text(QAccessible::Name));
            EXPECT_TRUE(labels.contains(name + ":")) << key << ": " << labels.join(", ").toStdString();
        } else {
            EXPECT_EQ(iface->text(QAccessible::Name), name) << key;
        }
    };
    for (const char* key : kFlags) expectNamed(key);
    for (const char* key : kColors) expectNamed(key);
    for (const char* key : kChoices) expectNamed(key);
    EXPECT_EQ(window.controlForKey("zoom"), nullptr) << "no logic reads it";
}

TEST(PreferencesWindow, EachControlWritesItsKeyAtOnce) {
    auto prefs = defaults();
    PreferencesWindow window(prefs);
    window.show();

    for (const char* key : kFlags) {
        auto* box = qobject_cast<QCheckBox*>(window.controlForKey(key));
        ASSERT_NE(box, nullptr) << key;
        const bool before = prefs->boolForKey(key);
        EXPECT_EQ(box->isChecked(), before) << key;
        QTest::keyClick(box, Qt::Key_Space);
        EXPECT_EQ(prefs->boolForKey(key), !before) << key;
        EXPECT_TRUE(prefs->objectForKey(key)->isBool()) << key << " is stored as a boolean";
    }

    // A key press in a closed list is a choice, as a click in the open one.
    struct Case {
        const char* key;
        Qt::Key press;
        std::int32_t before, after;
    };
    const Case cases[] = {
        {"engine", Qt::Key_Down, 0, 1},
        {"interpolation", Qt::Key_Up, 3, 4},  // High to Medium: the list is not in value order
        {"colorRenderingIntent", Qt::Key_End, 0, 4},
        {"unit", Qt::Key_Down, 0, 1},
    };
    for (const Case& c : cases) {
        auto* combo = qobject_cast<QComboBox*>(window.controlForKey(c.key));
        ASSERT_NE(combo, nullptr) << c.key;
        EXPECT_EQ(combo->currentData().toInt(), c.before) << c.key;
        QTest::keyClick(combo, c.press);
        EXPECT_EQ(prefs->intForKey(c.key), c.after) << c.key;
        EXPECT_TRUE(prefs->objectForKey(c.key)->isInteger()) << c.key;
    }
}

TEST(PreferencesWindow, FollowsChangesMadeOnAnyThread) {
    auto prefs = defaults();
    PreferencesWindow window(prefs);
    auto* shadowed = qobject_cast<QCheckBox*>(window.controlForKey("matrixShadowed"));
    auto* engine = qobject_cast<QComboBox*>(window.controlForKey("engine"));
    auto* interpolation = qobject_cast<QComboBox*>(window.controlForKey("interpolation"));
    auto* unit = qobject_cast<QComboBox*>(window.controlForKey("unit"));
    ASSERT_TRUE(shadowed && engine && interpolation && unit);
    ASSERT_TRUE(shadowed->isChecked());

    const QColor red(255, 0, 0, 128);
    // The export worker, or a settings file read elsewhere.
    std::thread([&] {
        prefs->saveBool(false, "matrixShadowed");
        prefs->saveInt(1, "engine");
        prefs->saveInt(1, "interpolation");
        prefs->saveInt(2, "unit");
        prefs->saveObject(bv::archiveColor(bv::app::fromQColor(red)), "titleColor");
    }).join();
    EXPECT_TRUE(eventually([&] { return window.colorForKey("titleColor") == red; }));
    EXPECT_FALSE(shadowed->isChecked());
    EXPECT_EQ(engine->currentData().toInt(), 1);
    EXPECT_EQ(interpolation->currentData().toInt(), 1);
    EXPECT_EQ(unit->currentText(), "Centimetres");
    EXPECT_EQ(prefs->intForKey("unit"), 2) << "following a change writes nothing back";

    // Values outside the lists show what the export makes of them.
    prefs->saveInt(7, "engine");
    prefs->saveInt(9, "interpolation");
    prefs->saveInt(5, "unit");
    EXPECT_TRUE(eventually([&] { return unit->currentText() == "Pixels"; }));
    EXPECT_EQ(engine->currentText(), "Lanczos");
    EXPECT_EQ(interpolation->currentText(), "High");
    EXPECT_EQ(prefs->intForKey("engine"), 7) << "an odd value is shown, not rewritten";

    // A removed flag reads as off.
    prefs->saveBool(true, "matrixShadowed");
    ASSERT_TRUE(eventually([&] { return shadowed->isChecked(); }));
    prefs->removeObject("matrixShadowed");
    EXPECT_TRUE(eventually([&] { return !shadowed->isChecked(); }));
}

TEST(PreferencesWindow, AColourKeyWithoutAColourLeavesTheColourAsItIs) {
    auto prefs = defaults();
    PreferencesWindow window(prefs);
    const QColor before = *window.colorForKey("matrixBgColor");
    EXPECT_TRUE(near(bv::Color::rgb(0.102, 0.102, 0.102), before));

    auto* flag = qobject_cast<QCheckBox*>(window.controlForKey("matrixOutlined"));
    bool expected = flag->isChecked();
    // Each change is followed by one the window shows, so that the first has
    // been handled when the second is seen.
    auto changeThenSettle = [&](auto change) {
        change();
        expected = !expected;
        prefs->saveBool(expected, "matrixOutlined");
        ASSERT_TRUE(eventually([&] { return flag->isChecked() == expected; }));
    };
    changeThenSettle([&] { prefs->saveInt(3, "matrixBgColor"); });
    EXPECT_EQ(window.colorForKey("matrixBgColor"), before) << "a number";
    changeThenSettle([&] { prefs->saveObject(bv::plist::Data{'n', 'o', 'p', 'e'}, "matrixBgColor"); });
    EXPECT_EQ(window.colorForKey("matrixBgColor"), before) << "data that is no colour";
    changeThenSettle([&] { prefs->removeObject("matrixBgColor"); });
    EXPECT_EQ(window.colorForKey("matrixBgColor"), before) << "no value";

    // A window opened on a domain without colours still has buttons to press.
    PreferencesWindow bare(Preferences::inMemory());
    ASSERT_NE(bare.controlForKey("matrixBgColor"), nullptr);
    EXPECT_FALSE(bare.colorForKey("matrixBgColor"));
}

TEST(PreferencesWindow, TheColourDialogWritesWhilePickingAndCancelPutsBackWhatWasThere) {
    auto prefs = defaults();
    PreferencesWindow window(prefs);
    window.show();
    const auto titleBefore = prefs->objectForKey("titleColor");
    const QColor shown = *window.colorForKey("titleColor");

    QTest::mouseClick(qobject_cast<QPushButton*>(window.controlForKey("titleColor")), Qt::LeftButton);
    QColorDialog* dialog = window.colorDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->testOption(QColorDialog::ShowAlphaChannel));
    EXPECT_EQ(dialog->currentColor().rgba(), shown.rgba()) << "the dialog holds 8 bits a channel";
    EXPECT_EQ(prefs->objectForKey("titleColor"), titleBefore) << "opening the dialog changes nothing";

    const QColor picked(10, 200, 30, 64);
    dialog->setCurrentColor(picked);
    EXPECT_TRUE(near(storedColor(*prefs, "titleColor"), picked)) << "alpha is kept";
    ASSERT_TRUE(eventually([&] { return window.colorForKey("titleColor") == picked; }));
    dialog->reject();
    EXPECT_EQ(prefs->objectForKey("titleColor"), titleBefore);
    EXPECT_TRUE(eventually([&] { return window.colorForKey("titleColor") == shown; }));

    // OK keeps the colour; a second button takes the open dialog over, and
    // Cancel then touches only its key, putting back its absence.
    prefs->removeObject("subtitleColor");
    QTest::mouseClick(qobject_cast<QPushButton*>(window.controlForKey("titleColor")), Qt::LeftButton);
    dialog->setCurrentColor(picked);
    QTest::mouseClick(qobject_cast<QPushButton*>(window.controlForKey("subtitleColor")), Qt::LeftButton);
    EXPECT_EQ(window.colorDialogKey(), "subtitleColor");
    dialog->setCurrentColor(Qt::blue);
    EXPECT_TRUE(near(storedColor(*prefs, "subtitleColor"), Qt::blue));
    dialog->reject();
    EXPECT_FALSE(prefs->contains("subtitleColor"));
    EXPECT_TRUE(near(storedColor(*prefs, "titleColor"), picked));

    QTest::mouseClick(qobject_cast<QPushButton*>(window.controlForKey("matrixBgColor")), Qt::LeftButton);
    dialog->setCurrentColor(Qt::yellow);
    dialog->accept();
    EXPECT_TRUE(near(storedColor(*prefs, "matrixBgColor"), Qt::yellow));
}

// A grey stays a grey colour, and the default's components survive the trip
// to Qt and back within Qt's precision.
TEST(PreferencesWindow, ColoursKeepTheirKindOnTheWayThroughQt) {
    const bv::Color grey = bv::app::fromQColor(bv::app::toQColor(bv::Color::white(0.58, 1.0)));
    EXPECT_TRUE(grey.grey);
    EXPECT_NEAR(grey.red, 0.58, 1e-4);
    const bv::Color rgb = bv::app::fromQColor(QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f));
    EXPECT_FALSE(rgb.grey);
    EXPECT_NEAR(rgb.alpha, 0.5, 1e-4);
    EXPECT_TRUE(bv::app::toQColor(bv::Color::rgb(2.0, -1.0, NAN, 1.0)).isValid()) << "odd stored components";
}

// Windows come and go while another thread keeps changing keys: a call for a
// window that is gone would be a use after free (ASan says so).
TEST(PreferencesWindow, StopsObservingWhenDestroyed) {
    auto prefs = defaults();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            prefs->saveBool(i % 2 == 0, "matrixTitled");
            prefs->saveObject(bv::archiveColor(bv::Color::white((i % 100) / 100.0)), "subtitleColor");
        }
    });
    for (int round = 0; round < 40; ++round) {
        auto* window = new PreferencesWindow(prefs);
        QCoreApplication::processEvents();
        // Now and then with a colour being picked.
        if (round % 4 == 0) {
            window->show();
            QTest::mouseClick(qobject_cast<QPushButton*>(window->controlForKey("titleColor")),
                              Qt::LeftButton);
            window->colorDialog()->setCurrentColor(Qt::red);
        }
        // Calls queued for it are still waiting when it goes.
        prefs->saveInt(round, "unit");
        delete window;
        QCoreApplication::processEvents();
    }
    stop = true;
    writer.join();
    QCoreApplication::processEvents();
}

// The program's own window works on the one shared main domain, whose file
// the droplet reads.
TEST(PreferencesWindow, TheProgramsWindowWritesTheMainDomainsFile) {
    auto shared = bv::app::mainPreferences();
    ASSERT_EQ(shared, bv::app::mainPreferences());
    shared->saveBool(true, "warnForOverwrite");
    PreferencesWindow window;
    QTest::keyClick(window.controlForKey("warnForOverwrite"), Qt::Key_Space);
    EXPECT_FALSE(shared->boolForKey("warnForOverwrite"));
    shared->flush();
    auto file = Preferences::copyOfDomain(bv::kMainDomain);
    ASSERT_TRUE(file->contains("warnForOverwrite"));
    EXPECT_FALSE(file->boolForKey("warnForOverwrite"));
}

}  // namespace
