#include "app/PreferencesWindow.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace bv::app {

std::shared_ptr<Preferences> mainPreferences() {
    static std::once_flag opened;
    static std::shared_ptr<Preferences>* prefs = nullptr;
    // Never destroyed before exit: the domain writes what is unsaved then.
    std::call_once(opened, [] { prefs = new std::shared_ptr<Preferences>(Preferences::open(kMainDomain)); });
    return *prefs;
}

QColor toQColor(const Color& color) {
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    return QColor::fromRgbF(static_cast<float>(unit(color.red)), static_cast<float>(unit(color.green)),
                            static_cast<float>(unit(color.blue)), static_cast<float>(unit(color.alpha)));
}

Color fromQColor(const QColor& color) {
    const QColor rgb = color.toRgb();
    const QRgba64 wide = rgb.rgba64();
    if (wide.red() == wide.green() && wide.green() == wide.blue())
        return Color::white(rgb.redF(), rgb.alphaF());
    return Color::rgb(rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF());
}

namespace {

// The colour of a key, when the key holds the archive of one.
std::optional<QColor> storedColor(const Preferences& prefs, const std::string& key) {
    auto value = prefs.objectForKey(key);
    if (!value || !value->isData()) return std::nullopt;
    auto color = unarchiveColor(value->data());
    if (!color.ok()) return std::nullopt;
    return toQColor(*color);
}

// A swatch over a chequerboard, so that a colour's transparency shows.
QPixmap swatch(const QColor& color) {
    QPixmap pixmap(36, 16);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    for (int y = 0; y < pixmap.height(); y += 4)
        for (int x = (y / 4) % 2 * 4; x < pixmap.width(); x += 8) painter.fillRect(x, y, 4, 4, Qt::lightGray);
    painter.fillRect(pixmap.rect(), color);
    painter.setPen(QColor(0, 0, 0, 128));
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return pixmap;
}

QString withoutColon(const QString& label) {
    return label.endsWith(QLatin1Char(':')) ? label.chopped(1) : label;
}

}  // namespace

PreferencesWindow::PreferencesWindow(QWidget* parent) : PreferencesWindow(mainPreferences(), parent) {}

PreferencesWindow::PreferencesWindow(std::shared_ptr<Preferences> prefs, QWidget* parent)
    : QDialog(parent), prefs_(std::move(prefs)) {
    setWindowTitle(tr("Preferences"));
    setObjectName(QStringLiteral("preferences"));
    setModal(false);

    auto* tabs = new QTabWidget(this);
    tabs->setAccessibleName(tr("Preferences"));

    // The browser's look.
    auto* browser = new QWidget;
    auto* browserLayout = new QVBoxLayout(browser);
    auto* thumbnails = new QGroupBox(tr("Thumbnails"));
    auto* thumbnailForm = new QFormLayout(thumbnails);
    addCheckBox(thumbnailForm, "matrixShadowed", tr("Shadow under thumbnails"));
    addCheckBox(thumbnailForm, "matrixOutlined", tr("Outline around thumbnails"));
    addCheckBox(thumbnailForm, "matrixTitled", tr("Show titles"));
    addCheckBox(thumbnailForm, "matrixSubtitled", tr("Show subtitles"));
    browserLayout->addWidget(thumbnails);
    auto* colors = new QGroupBox(tr("Colours"));
    auto* colorForm = new QFormLayout(colors);
    addColor(colorForm, "matrixBgColor", tr("Background colour:"));
    addColor(colorForm, "matrixSelectionColor", tr("Selection colour:"));
    addColor(colorForm, "matrixOutlineColor", tr("Outline colour:"));
    addColor(colorForm, "titleColor", tr("Title colour:"));
    addColor(colorForm, "highlightedTitleColor", tr("Highlighted title colour:"));
    addColor(colorForm, "subtitleColor", tr("Subtitle colour:"));
    browserLayout->addWidget(colors);
    browserLayout->addStretch();
    tabs->addTab(browser, tr("Browser"));

    // The export.
    auto* exporting = new QWidget;
    auto* exportLayout = new QVBoxLayout(exporting);
    auto* rendering = new QGroupBox(tr("Rendering"));
    auto* renderingForm = new QFormLayout(rendering);
    // Any engine but 0 is the Lanczos back end; an unknown interpolation
    // draws at high quality and an unknown intent is the default one: the
    // fallback item shows what the export will do with such a value.
    addChoice(renderingForm, "engine", tr("Scaling engine:"), {{tr("Standard"), 0}, {tr("Lanczos"), 1}}, 1);
    addChoice(renderingForm, "interpolation", tr("Interpolation:"),
              {{tr("Default"), 0}, {tr("None"), 1}, {tr("Low"), 2}, {tr("Medium"), 4}, {tr("High"), 3}}, 4);
    addChoice(renderingForm, "colorRenderingIntent", tr("Colour rendering intent:"),
              {{tr("Default"), 0},
               {tr("Absolute colorimetric"), 1},
               {tr("Relative colorimetric"), 2},
               {tr("Perceptual"), 3},
               {tr("Saturation"), 4}},
              0);
    addCheckBox(renderingForm, "antialias", tr("Antialias"));
    addCheckBox(renderingForm, "exportEXIF", tr("Copy EXIF data"));
    exportLayout->addWidget(rendering);
    auto* run = new QGroupBox(tr("Export"));
    auto* runForm = new QFormLayout(run);
    addCheckBox(runForm, "warnForOverwrite", tr("Warn before removing originals"));
    addCheckBox(runForm, "exportOnlySelectedImages", tr("Export only the selected images"));
    addCheckBox(runForm, "removeFromMatrixAfterExport", tr("Remove exported images from the list"));
    exportLayout->addWidget(run);
    exportLayout->addStretch();
    tabs->addTab(exporting, tr("Export"));

    // Everything else.
    auto* general = new QWidget;
    auto* generalLayout = new QVBoxLayout(general);
    auto* documents = new QGroupBox(tr("Documents"));
    auto* documentForm = new QFormLayout(documents);
    addCheckBox(documentForm, "importImagesInNewWindow", tr("Open images in a new window"));
    // Unknown units are taken as pixels.
    addChoice(documentForm, "unit", tr("Unit of sizes:"),
              {{tr("Pixels"), 0}, {tr("Inches"), 1}, {tr("Centimetres"), 2}}, 0);
    generalLayout->addWidget(documents);
    auto* notices = new QGroupBox(tr("Notifications"));
    auto* noticeForm = new QFormLayout(notices);
    addCheckBox(noticeForm, "chimeImport", tr("Notify when an import is done"));
    addCheckBox(noticeForm, "chimeExport", tr("Notify when an export is done"));
    generalLayout->addWidget(notices);
    generalLayout->addStretch();
    tabs->addTab(general, tr("General"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(tr("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);

    // A change may come from any thread, the export worker's included: the
    // control is redrawn on the GUI thread from the value stored by then.
    // loads_ is complete before the first call and never changes after.
    observer_ = prefs_->addObserver([this](const std::string& key) {
        if (!loads_.count(key)) return;
        QMetaObject::invokeMethod(
            this, [this, key] { keyChanged(key); }, Qt::QueuedConnection);
    });
    // Observing first: a change made meanwhile is not missed.
    for (auto& [key, load] : loads_) load();
}

PreferencesWindow::~PreferencesWindow() {
    // First: once this returns no observer call runs or starts, and the calls
    // already queued die with this object.
    prefs_->removeObserver(observer_);
}

QWidget* PreferencesWindow::controlForKey(const QString& key) const {
    auto it = controls_.find(key.toStdString());
    return it == controls_.end() ? nullptr : it->second;
}

std::optional<QColor> PreferencesWindow::colorForKey(const QString& key) const {
    auto* button = qobject_cast<QPushButton*>(controlForKey(key));
    if (!button) return std::nullopt;
    auto color = button->property("color").value<QColor>();
    if (!color.isValid()) return std::nullopt;
    return color;
}

void PreferencesWindow::bind(const std::string& key, QWidget* control, Load load) {
    control->setObjectName(QString::fromStdString(key));
    controls_[key] = control;
    loads_[key] = std::move(load);
}

void PreferencesWindow::keyChanged(const std::string& key) {
    auto it = loads_.find(key);
    if (it != loads_.end()) it->second();
}

void PreferencesWindow::addCheckBox(QFormLayout* form, const std::string& key, const QString& label) {
    auto* box = new QCheckBox(label);
    box->setAccessibleName(label);
    form->addRow(box);
    bind(key, box, [this, box, key] {
        const QSignalBlocker quiet(box);
        box->setChecked(prefs_->boolForKey(key));
    });
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) { prefs_->saveBool(on, key); });
}

void PreferencesWindow::addChoice(QFormLayout* form, const std::string& key, const QString& label,
                                  const std::vector<std::pair<QString, int>>& items, int fallback) {
    auto* combo = new QComboBox;
    combo->setAccessibleName(withoutColon(label));
    for (const auto& [text, value] : items) combo->addItem(text, value);
    form->addRow(label, combo);
    bind(key, combo, [this, combo, key, fallback] {
        const QSignalBlocker quiet(combo);
        const int index = combo->findData(prefs_->intForKey(key));
        combo->setCurrentIndex(index >= 0 ? index : fallback);
    });
    connect(combo, &QComboBox::activated, this,
            [this, combo, key](int index) { prefs_->saveInt(combo->itemData(index).toInt(), key); });
}

void PreferencesWindow::addColor(QFormLayout* form, const std::string& key, const QString& label) {
    auto* button = new QPushButton;
    button->setAccessibleName(withoutColon(label));
    button->setIconSize(QSize(36, 16));
    // Return closes the window; it does not open a colour dialog.
    button->setAutoDefault(false);
    form->addRow(label, button);
    bind(key, button, [this, button, key] {
        // A key without a colour leaves the button's as it is.
        if (auto color = storedColor(*prefs_, key)) showColor(button, *color);
    });
    connect(button, &QPushButton::clicked, this, [this, key] { editColor(key); });
}

void PreferencesWindow::showColor(QPushButton* button, const QColor& color) {
    button->setProperty("color", color);
    button->setIcon(QIcon(swatch(color)));
    button->setToolTip(color.name(QColor::HexArgb));
}

void PreferencesWindow::editColor(const std::string& key) {
    if (!colorDialog_) {
        colorDialog_ = new QColorDialog(this);
        colorDialog_->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
        colorDialog_->setModal(false);
        // Like the platform's colour panel, a colour applies while it is
        // being picked; Cancel puts back what the key held.
        connect(colorDialog_, &QColorDialog::currentColorChanged, this, [this](const QColor& color) {
            if (color.isValid() && !colorKey_.empty())
                prefs_->saveObject(archiveColor(fromQColor(color)), colorKey_);
        });
        connect(colorDialog_, &QDialog::finished, this,
                [this](int result) { colorDialogEnded(result == QDialog::Accepted); });
    }
    // Another button while the dialog is open goes on with its own key; what
    // was picked for the first one stays.
    colorKey_ = key;
    colorBefore_ = prefs_->objectForKey(key);
    {
        // Showing the current colour is no change of it.
        const QSignalBlocker quiet(colorDialog_);
        if (auto color = colorForKey(QString::fromStdString(key))) colorDialog_->setCurrentColor(*color);
    }
    colorDialog_->setWindowTitle(controls_[key]->accessibleName());
    colorDialog_->show();
    colorDialog_->raise();
    colorDialog_->activateWindow();
}

void PreferencesWindow::colorDialogEnded(bool accepted) {
    if (colorKey_.empty()) return;
    const std::string key = std::exchange(colorKey_, std::string());
    // OK keeps what the picking wrote already.
    if (!accepted) {
        if (colorBefore_)
            prefs_->saveObject(*colorBefore_, key);
        else
            prefs_->removeObject(key);
    }
    colorBefore_.reset();
}

}  // namespace bv::app
