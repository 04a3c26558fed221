#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

// What the self-drawn controls share: they are painted with QPainter, and over a plain
// background they take its colour as `backdrop`.
class SelfDrawnItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    // The plain colour behind the control, if any (transparent by default).
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)

public:
    using QQuickPaintedItem::QQuickPaintedItem;

    QColor backdrop() const { return fillColor(); }
    void setBackdrop(const QColor &colour);

Q_SIGNALS:
    void backdropChanged();
};

} // namespace velmora::ui
