// One control bound both ways to one field of an options object: a change in
// the control goes to the field's setter, every change the object announces
// for the field shows in the control. The binding follows the group when its
// options object is replaced as a whole (a settings file loaded).
//
// Thread contract: the UI thread only, the owner's thread on which the options
// announce their changes. The observer is removed when the binding goes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/options/OptionsObject.h"

namespace bv::app {

class FieldBinding : public QObject {
    Q_OBJECT
public:
    // `choices`: an Int32 field shown as a menu of these labels (0, 1, ...).
    // `scale`: a Float field is shown as its accessor's value times this.
    FieldBinding(std::size_t field, QString label, QStringList choices, QObject* parent, double scale = 1.0);
    ~FieldBinding() override;

    // The control, made by the first bind() from the field's type; its
    // accessible name is the label.
    QWidget* control() const { return control_; }
    const QString& label() const { return label_; }
    std::size_t field() const { return field_; }

    // Shows this object's field (null: the control is disabled).
    void bind(std::shared_ptr<OptionsObject> options);
    std::shared_ptr<OptionsObject> options() const { return options_; }

Q_SIGNALS:
    // After the control has written a new value into the field.
    void edited();
    // After the field changed, from the control or elsewhere.
    void changed();

private:
    void unbind();
    void show();
    void write(FieldValue value);

    std::size_t field_;
    QString label_;
    QStringList choices_;
    double scale_;
    QWidget* control_ = nullptr;
    std::shared_ptr<OptionsObject> options_;
    int observer_ = 0;
    bool showing_ = false;
};

}  // namespace bv::app
