/*
 * Builds the export settings form and keeps its rows in step with the option groups. group() makes
 * one form row per field through a FieldBinding, lists the binding in bindings_ and watches the
 * holder, so that replaced options are bound to the same rows again. Everything after that works
 * on the listed bindings: a row is found by its translated label, or by the options object it is
 * bound to, to set suffixes, show the chosen file type's rows and refresh the naming example. The
 * constructor therefore builds the groups first, and the destructor takes back the observers left
 * on holders and preferences.
 */
#include "app/document/SettingsPanel.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QMetaObject>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>
#include <utility>

namespace bv::app {
namespace {

const char* const kUnitKey = "unit";

// The file type's own options, by file-type code (JPEG, PNG, TIFF, GIF,
// WebP, AVIF, HEIC, JPEG XL).
bool fieldBelongsToType(std::size_t field, std::int32_t type) {
    switch (field) {
        case HKFiletypeOptions::kFileTypeJPGOptions:
        case HKFiletypeOptions::kProgressive:
            return type == 0;
        case HKFiletypeOptions::kFileTypePNGOptions:
            return type == 1;
        case HKFiletypeOptions::kFileTypeTIFFOptions:
        case HKFiletypeOptions::kFileTypeTIFFFactorOptions:
            return type == 2;
        case HKFiletypeOptions::kFileTypeGIFOptions:
            return type == 3;
        case HKFiletypeOptions::kFileTypeWEBPOptions:
        case HKFiletypeOptions::kFileTypeWEBPLossless:
        case HKFiletypeOptions::kFileTypeWEBPEffort:
            return type == 4;
        case HKFiletypeOptions::kFileTypeAVIFOptions:
        case HKFiletypeOptions::kFileTypeAVIFLossless:
        case HKFiletypeOptions::kFileTypeAVIFSpeed:
            return type == 5;
        case HKFiletypeOptions::kFileTypeHEICOptions:
            return type == 6;
        case HKFiletypeOptions::kFileTypeJXLOptions:
        case HKFiletypeOptions::kFileTypeJXLDistance:
        case HKFiletypeOptions::kFileTypeJXLLossless:
        case HKFiletypeOptions::kFileTypeJXLEffort:
            return type == 7;
        default:
            // Fields tied to no single format, such as the conversion switch, the type choice and
            // the size limit, show for every type. A new format-specific field needs its own case
            // above, or its row would never be hidden.
            return true;
    }
}

}  // namespace

// Rows are made in the order given, with extra last. The label is more than display text:
// binding() finds a row by it, so a label that code looks up has to be the first of its kind in
// the panel.
template <class Holder>
QWidget* SettingsPanel::group(const QString& title, const std::shared_ptr<Holder>& holder,
                              const std::vector<Row>& rows, QWidget* extra) {
    auto* box = new QGroupBox(title);
    box->setAccessibleName(title);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // This group's bindings alone; the observer below keeps its own copy of the list, so it
    // rebinds these rows and no others.
    std::vector<FieldBinding*> mine;
    for (const Row& row : rows) {
        auto* b = new FieldBinding(row.field, row.label, row.choices, this, row.scale);
        b->bind(holder->options());
        // control() is asked only after bind(). A binding without a control gets no row and is not
        // listed, so the code that walks bindings_ can use control() without a null check.
        if (!b->control()) continue;
        if (b->options() && !b->options()->hasField(row.field)) b->control()->hide();
        // Check boxes and colour controls get no label column and span the whole row; the label
        // was already handed to their binding.
        const bool labelled = b->options() && b->options()->fields()[row.field].type != FieldType::Bool &&
                              b->options()->fields()[row.field].type != FieldType::Color;
        if (labelled)
            form->addRow(row.label, b->control());
        else
            form->addRow(b->control());
        bindings_.push_back(b);
        mine.push_back(b);
    }
    if (extra) form->addRow(extra);
    // The group's options replaced (a settings file): every row follows.
    QPointer<SettingsPanel> self(this);
    // The observer holds the holder by plain pointer, because a shared one stored inside the
    // holder would keep it alive for good. The panel is held by QPointer and tested on each call.
    // Only the Did phase of "options" counts, when holder->options() is read for the new object.
    const int id =
        holder->addObserver([self, holder = holder.get(), mine](const std::string& key, ChangePhase phase) {
            if (!self || key != "options" || phase != ChangePhase::Did) return;
            // Rebinding comes first: showFileTypeOptions() recognises the file type rows by
            // comparing each binding's options with the group's current ones, and rows still bound
            // to the old object would be passed over.
            for (FieldBinding* b : mine) b->bind(holder->options());
            self->showFileTypeOptions();
            self->showNamingExample();
        });
    // This closure owns a share of the holder, so the holder is still there when the destructor
    // calls removeObserver, whoever else has let go of it.
    unobserve_.push_back([holder, id] { holder->removeObserver(id); });
    return box;
}

// The order matters here: the groups fill bindings_, then the lookups by label adjust single rows
// and connect them, and the show functions at the end give everything its first state.
SettingsPanel::SettingsPanel(SettingsGroups groups, std::shared_ptr<Preferences> prefs, QWidget* parent)
    : QWidget(parent), groups_(std::move(groups)), prefs_(std::move(prefs)) {
    setAccessibleName(tr("Export settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    using S = HKSizeOptions;
    layout->addWidget(group(
        tr("Size"), groups_.size,
        {{S::kConstrainToWidth, tr("Limit width"), {}},
         {S::kWidth, tr("Width"), {}},
         {S::kConstrainToHeight, tr("Limit height"), {}},
         {S::kHeight, tr("Height"), {}},
         {S::kConstrainToPercent, tr("Scale by percentage"), {}},
         {S::kPercent, tr("Percentage"), {}},
         {S::kExportMethod, tr("Method"), {tr("Normal"), tr("Stretch"), tr("Box"), tr("Crop"), tr("Mixed")}},
         {S::kBoxHasBGColor, tr("Fill the box"), {}},
         {S::kBgColor, tr("Box colour"), {}},
         {S::kBoxMarge, tr("Box margin"), {}},
         {S::kPixels, tr("Resolution"), {}},
         {S::kUnit, tr("Resolution unit"), {tr("pixels/inch"), tr("pixels/cm")}}}));

    using L = HKLocationOptions;
    layout->addWidget(group(
        tr("Location"), groups_.location,
        {{L::kLocationOption,
          tr("Save into"),
          {tr("The original's folder"), tr("A folder chosen at export"), tr("A new folder named at export")}},
         {L::kRememberSubfolders, tr("Rebuild the subfolders"), {}},
         {L::kRemoveOriginal, tr("Remove the originals"), {}}}));

    using F = HKFiletypeOptions;
    // The type choices stand in the order of the codes that fieldBelongsToType() tests: JPEG is 0,
    // WebP is 4, JPEG XL is 7. Moving one here without the other would show the wrong options. A
    // scale of 100 turns a stored quality of 0.85 into 85 in the field.
    layout->addWidget(group(
        tr("File type"), groups_.filetype,
        {{F::kConvertImage, tr("Convert the images"), {}},
         {F::kFileType,
          tr("File type"),
          {tr("JPEG"), tr("PNG"), tr("TIFF"), tr("GIF"), tr("WebP"), tr("AVIF"), tr("HEIC"), tr("JPEG XL")}},
         {F::kFileTypeJPGOptions, tr("JPEG quality"), {}, 100.0},
         {F::kProgressive, tr("Progressive"), {}},
         {F::kFileTypePNGOptions, tr("Interlaced PNG"), {}},
         {F::kFileTypeTIFFOptions, tr("TIFF quality"), {}, 100.0},
         {F::kFileTypeTIFFFactorOptions, tr("TIFF factor"), {}},
         {F::kFileTypeGIFOptions, tr("GIF transparency"), {}},
         {F::kFileTypeWEBPOptions, tr("WebP quality"), {}, 100.0},
         {F::kFileTypeWEBPLossless, tr("Lossless WebP"), {}},
         {F::kFileTypeWEBPEffort, tr("WebP effort"), {}},
         {F::kFileTypeAVIFOptions, tr("AVIF quality"), {}, 100.0},
         {F::kFileTypeAVIFLossless, tr("Lossless AVIF"), {}},
         {F::kFileTypeAVIFSpeed, tr("AVIF speed"), {}},
         {F::kFileTypeHEICOptions, tr("HEIC quality"), {}, 100.0},
         {F::kFileTypeJXLOptions, tr("JPEG XL quality"), {}, 100.0},
         {F::kFileTypeJXLDistance, tr("JPEG XL distance"), {}},
         {F::kFileTypeJXLLossless, tr("Lossless JPEG XL"), {}},
         {F::kFileTypeJXLEffort, tr("JPEG XL effort"), {}},
         {F::kMaxFileSize, tr("Largest file (bytes)"), {}}}));

    // Made before the naming group because it travels inside that group's extra widget, and
    // showNamingExample() writes to it without a null check.
    example_ = new QLabel;
    example_->setAccessibleName(tr("Naming example"));
    example_->setWordWrap(true);
    editName_ = new QPushButton(tr("Edit Name…"));
    editName_->setAccessibleName(tr("Edit Name"));
    auto* namingExtra = new QWidget;
    auto* namingExtraLayout = new QVBoxLayout(namingExtra);
    namingExtraLayout->setContentsMargins(0, 0, 0, 0);
    namingExtraLayout->addWidget(example_);
    namingExtraLayout->addWidget(editName_, 0, Qt::AlignLeft);
    layout->addWidget(
        group(tr("Naming"), groups_.naming,
              {{HKNamingOptions::kNameOption, tr("Name"), {tr("Original name"), tr("Custom name")}},
               {HKNamingOptions::kTokens, tr("Name elements"), {}}},
              namingExtra));

    editWatermark_ = new QPushButton(tr("Edit Watermark…"));
    editWatermark_->setAccessibleName(tr("Edit Watermark"));
    using W = HKWatermarkOptions;
    layout->addWidget(
        group(tr("Watermark"), groups_.watermark,
              {{W::kDrawWatermark, tr("Add a watermark"), {}},
               {W::kAtrStr, tr("Watermark text"), {}},
               {W::kLocation,
                tr("Position"),
                {tr("Top left"), tr("Top centre"), tr("Top right"), tr("Middle left"), tr("Centre"),
                 tr("Middle right"), tr("Bottom left"), tr("Bottom centre"), tr("Bottom right")}},
               {W::kMarge, tr("Margin"), {}, 100.0},
               {W::kDrawBackground, tr("Draw a background"), {}},
               {W::kBackgroundColor, tr("Background colour"), {}}},
              editWatermark_));
    layout->addStretch(1);

    // A limit in bytes goes past the spin box's usual range; 0 is none.
    if (auto* limit = binding(tr("Largest file (bytes)")))
        if (auto* spin = qobject_cast<QSpinBox*>(limit->control())) {
            // Neither the new range nor the value set below is a user's edit, so the spin box
            // stays silent and nothing is written back to the options.
            const QSignalBlocker quiet(spin);
            spin->setRange(0, std::numeric_limits<std::int32_t>::max());
            // Qt shows the special text in place of the minimum, which is why the range has to
            // start at 0 for "No limit" to appear.
            spin->setSpecialValueText(tr("No limit"));
            // Shown again: the first showing was cut to the old range.
            spin->setValue(groups_.filetype->options()->maxFileSize());
        }
    // Choosing another type changes which rows apply, so the rows are sorted out again after each
    // change of this field.
    if (auto* type = binding(tr("File type")))
        connect(type, &FieldBinding::changed, this, &SettingsPanel::showFileTypeOptions);
    if (auto* name = binding(tr("Name")))
        connect(name, &FieldBinding::changed, this, &SettingsPanel::showNamingExample);
    // The row stays bound although it is hidden, so a new token list still arrives here and
    // refreshes the example.
    if (auto* elements = binding(tr("Name elements"))) {
        connect(elements, &FieldBinding::changed, this, &SettingsPanel::showNamingExample);
        // Edited in the token sheet, opened by the Edit Name button.
        if (auto* form = qobject_cast<QFormLayout*>(elements->control()->parentWidget()->layout()))
            form->setRowVisible(elements->control(), false);
    }
    QPointer<SettingsPanel> self(this);
    // The display unit is an application preference: an open window follows it.
    if (prefs_) {
        // The update is queued: the suffixes change on a later turn of the event loop and not in
        // the middle of the preferences' own notification. The panel is tested again at that
        // point, since it may have gone in between.
        unitObserver_ = prefs_->addObserver([self](const std::string& key) {
            if (key != kUnitKey) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->showUnit();
                },
                Qt::QueuedConnection);
        });
    }
    showUnit();
    showFileTypeOptions();
    showNamingExample();
    applyForeground();
}

SettingsPanel::~SettingsPanel() {
    // Preferences and groups are shared and may outlive the panel, so each registration is taken
    // back here, while the members the closures use still exist.
    if (prefs_ && unitObserver_) prefs_->removeObserver(unitObserver_);
    for (auto& f : unobserve_) f();
}

void SettingsPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyForeground();
    QWidget::changeEvent(event);
}

// The panel sits on the window's black view, which lightens its children's
// text: the settings take the program's own text colour back.
void SettingsPanel::applyForeground() {
    // The comparison is with the application's palette and not the parent's, since the parent's
    // colour is the one being overridden. Only WindowText is replaced; the other roles stay as
    // inherited.
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    if (palette().color(QPalette::WindowText) == text) return;  // also ends the change it causes
    QPalette p = palette();
    p.setColor(QPalette::WindowText, text);
    setPalette(p);
}

// Compares with the translated text, so callers pass the same tr() string the row was built with.
// The first match in build order wins.
FieldBinding* SettingsPanel::binding(const QString& label) const {
    for (FieldBinding* b : bindings_)
        if (b->label() == label) return b;
    return nullptr;
}

void SettingsPanel::showUnit() {
    const std::int32_t unit = prefs_ ? prefs_->intForKey(kUnitKey) : 0;
    // Code 1 is inches and 2 centimetres; any other value, and a panel without preferences, falls
    // back to pixels.
    const QString suffix = unit == 1 ? tr(" in") : unit == 2 ? tr(" cm") : tr(" px");
    // Only the suffix changes here; the numbers in the fields are not converted. The casts differ
    // from the box margin's below because that row is an integer spin box, and a failed cast
    // leaves a field as it is.
    for (const QString& label : {tr("Width"), tr("Height")})
        if (auto* b = binding(label))
            if (auto* spin = qobject_cast<QDoubleSpinBox*>(b->control())) spin->setSuffix(suffix);
    if (auto* b = binding(tr("Box margin")))
        if (auto* spin = qobject_cast<QSpinBox*>(b->control())) spin->setSuffix(suffix);
    // These do not depend on the unit. They are simply set again on each call, which does no harm.
    for (const QString& label : {tr("Percentage"), tr("JPEG quality"), tr("TIFF quality"), tr("Margin")})
        if (auto* b = binding(label))
            if (auto* spin = qobject_cast<QDoubleSpinBox*>(b->control())) spin->setSuffix(tr(" %"));
}

void SettingsPanel::showFileTypeOptions() {
    const std::int32_t type = groups_.filetype->options()->fileType();
    for (FieldBinding* b : bindings_) {
        // Field numbers are only meaningful within one options class, so rows of the other groups
        // must be skipped before fieldBelongsToType() is asked. The shared options object tells
        // the groups apart.
        if (b->options() != std::static_pointer_cast<OptionsObject>(groups_.filetype->options())) continue;
        // Adding a control to the form made the group box its parent, so the parent's layout is
        // the form again. Hiding through the form takes the label away with the control, where
        // hiding the control alone could leave the label behind.
        auto* form = qobject_cast<QFormLayout*>(b->control()->parentWidget()->layout());
        const bool shown = fieldBelongsToType(b->field(), type);
        if (form) form->setRowVisible(b->control(), shown);
    }
}

void SettingsPanel::showNamingExample() {
    example_->setText(QString::fromStdString(groups_.naming->options()->previewFormat()));
}

}  // namespace bv::app
