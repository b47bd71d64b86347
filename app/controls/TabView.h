// The light grey tab view of the settings groups.
#pragma once

#include <QTabWidget>

namespace bv::app {

class TabView : public QTabWidget {
    Q_OBJECT
public:
    explicit TabView(QWidget* parent = nullptr, const QString& accessibleName = tr("Settings groups"));
    // 237/255 grey under a light palette.
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace bv::app
