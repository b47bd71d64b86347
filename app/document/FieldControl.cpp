/*
 * Ties one widget to one field of an OptionsObject in both directions. The first bind() that finds
 * the field makes the widget from the field's type; each successful bind() then registers an
 * observer and calls show(). User input passes through write() to the object, and a Did notice for
 * the field's name leads to show() and changed(). While show() fills the widget, showing_ and a
 * signal blocker keep that from counting as input.
 */
#include "app/document/FieldControl.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>
#include <utility>

namespace bv::app {
namespace {

QColor toQColor(const Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

Color fromQColor(const QColor& c) { return Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF()); }

QIcon swatch(const QColor& c) {
    QPixmap pixmap(28, 14);
    pixmap.fill(c);
    return QIcon(pixmap);
}

// New text in the style of the old text's first run.
AttributedString restyled(const AttributedString& old, std::string text) {
    // One run covers the whole new text, its length in UTF-16 units: "Hello" typed over a text of
    // two runs gets a single run of 5 with the first run's attributes. Empty text gets no run.
    AttributedString s;
    s.text = std::move(text);
    if (!old.runs.empty() && !s.text.empty())
        s.runs.push_back({utf16Length(s.text), old.runs.front().attributes});
    return s;
}

}  // namespace

FieldBinding::FieldBinding(std::size_t field, QString label, QStringList choices, QObject* parent,
                           double scale)
    : QObject(parent), field_(field), label_(std::move(label)), choices_(std::move(choices)), scale_(scale) {}

// The observer's callback holds a bare this, so it must be removed before the binding is gone.
FieldBinding::~FieldBinding() { unbind(); }

void FieldBinding::unbind() {
    // An observer_ of 0 means that none is registered, which makes a repeated unbind() harmless.
    if (options_ && observer_) options_->removeObserver(observer_);
    observer_ = 0;
    options_.reset();
}

void FieldBinding::bind(std::shared_ptr<OptionsObject> options) {
    unbind();
    options_ = std::move(options);
    // A null object, or one without this field, leaves an existing control disabled with its last
    // value and registers no observer. Before the first successful bind there is no control to
    // disable.
    if (!options_ || !options_->hasField(field_)) {
        if (control_) control_->setEnabled(false);
        return;
    }
    const FieldDescription& d = options_->fields()[field_];
    // The control is built once and kept for later objects, so those must have a field of the same
    // type at this index; show() ignores a value of another type.
    if (!control_) {
        switch (d.type) {
            case FieldType::Bool: {
                auto* box = new QCheckBox(label_);
                connect(box, &QCheckBox::toggled, this, [this](bool on) { write(on); });
                control_ = box;
                break;
            }
            case FieldType::Int32:
                if (!choices_.isEmpty()) {
                    auto* menu = new QComboBox;
                    menu->addItems(choices_);
                    // activated comes from the user's choice alone, not from setCurrentIndex().
                    connect(menu, &QComboBox::activated, this,
                            [this](int index) { write(static_cast<std::int32_t>(index)); });
                    control_ = menu;
                } else {
                    auto* spin = new QSpinBox;
                    // QSpinBox clamps to this range, so a stored value outside it is shown as the
                    // nearest limit.
                    spin->setRange(0, 100000);
                    connect(spin, &QSpinBox::valueChanged, this,
                            [this](int v) { write(static_cast<std::int32_t>(v)); });
                    control_ = spin;
                }
                break;
            case FieldType::Float: {
                auto* spin = new QDoubleSpinBox;
                // Two decimals when the value is shown as stored, whole numbers when either scale
                // changes it: 0.25 at a scale of 100 reads 25.
                spin->setDecimals(d.displayScale == 1.0f && scale_ == 1.0 ? 2 : 0);
                spin->setRange(0.0, 100000.0);
                connect(spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
                    // The inverse of the scaling in show(): 25 typed at a scale of 100 stores
                    // 0.25. The field's scale is read at each change because the object may have
                    // been replaced since the control was made.
                    const double scale = (options_ ? options_->fields()[field_].displayScale : 1.0f) * scale_;
                    write(static_cast<float>(v / scale));
                });
                control_ = spin;
                break;
            }
            case FieldType::Color: {
                auto* button = new QPushButton(label_);
                connect(button, &QPushButton::clicked, this, [this, button] {
                    if (!options_) return;
                    // open(): the dialog runs in the window's own event loop.
                    auto* dialog = new QColorDialog(button->window());
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->setOption(QColorDialog::ShowAlphaChannel, true);
                    dialog->setOption(QColorDialog::DontUseNativeDialog, true);
                    dialog->setWindowTitle(label_);
                    const FieldValue current = options_->value(field_);
                    if (auto* c = std::get_if<Color>(&current)) dialog->setCurrentColor(toQColor(*c));
                    // colorSelected is emitted when the dialog is accepted, so cancelling writes
                    // nothing. The colour goes to the object bound at that moment.
                    connect(dialog, &QColorDialog::colorSelected, this,
                            [this](const QColor& c) { write(fromQColor(c)); });
                    dialog->open();
                });
                control_ = button;
                break;
            }
            case FieldType::AttributedString: {
                // The plain text; its styling is the watermark editor's.
                auto* edit = new QLineEdit;
                connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
                    if (!options_) return;
                    // Read afresh at each edit, so that the new text takes the styling the field
                    // has now.
                    const FieldValue current = options_->value(field_);
                    const auto* old = std::get_if<AttributedString>(&current);
                    write(restyled(old ? *old : AttributedString{}, text.toStdString()));
                });
                control_ = edit;
                break;
            }
            default:
                // A type without an editor gets an empty widget, so control() is not null after a
                // successful bind; show() has no branch for it.
                control_ = new QWidget;
                break;
        }
        control_->setAccessibleName(label_);
        control_->setToolTip(label_);
    }
    control_->setEnabled(true);
    const std::string name = d.name;
    observer_ = options_->addObserver([this, name](const std::string& key, ChangePhase phase) {
        // Waits for the Did phase, when the new value can be read back, and skips notices for
        // other fields.
        if (phase == ChangePhase::Did && key == name) {
            show();
            Q_EMIT changed();
        }
    });
    show();
}

void FieldBinding::write(FieldValue value) {
    if (showing_ || !options_) return;
    // Writing an equal value would announce a change that did not happen; edited() is left out as
    // well.
    if (options_->value(field_) == value) return;
    options_->setValue(field_, std::move(value));
    Q_EMIT edited();
}

void FieldBinding::show() {
    if (!options_ || !control_) return;
    const FieldValue v = options_->value(field_);
    const double scale = options_->fields()[field_].displayScale * scale_;
    showing_ = true;
    // Blocks the control's signals to the end of the function, for outside listeners too. toggled
    // and valueChanged would otherwise fire on the set calls below.
    const QSignalBlocker block(control_);
    if (auto* box = qobject_cast<QCheckBox*>(control_)) {
        if (auto* b = std::get_if<bool>(&v)) box->setChecked(*b);
    } else if (auto* menu = qobject_cast<QComboBox*>(control_)) {
        // An index without a label selects nothing: 5 in a menu of three entries becomes -1.
        if (auto* i = std::get_if<std::int32_t>(&v))
            menu->setCurrentIndex(*i >= 0 && *i < menu->count() ? *i : -1);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control_)) {
        if (auto* i = std::get_if<std::int32_t>(&v)) spin->setValue(*i);
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(control_)) {
        if (auto* f = std::get_if<float>(&v)) dspin->setValue(static_cast<double>(*f) * scale);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control_)) {
        if (auto* a = std::get_if<AttributedString>(&v)) {
            const QString text = QString::fromStdString(a->text);
            // Typed text comes back here through the observer. setText() would move the cursor to
            // the end, so equal text is left alone.
            if (edit->text() != text) edit->setText(text);
        }
    } else if (auto* button = qobject_cast<QPushButton*>(control_)) {
        if (auto* c = std::get_if<Color>(&v)) button->setIcon(swatch(toQColor(*c)));
    }
    showing_ = false;
}

}  // namespace bv::app
