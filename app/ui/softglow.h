#pragma once

#include <QColor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

// A soft glow: the item's rectangle with rounded corners of `radius`, filled with `color`
// and blurred with a Gaussian of `blur` pixels, so that it fades out over 3 × blur beyond
// the item's edges without any edge of its own. Put it under the shape it lights, the same
// size; its opacity sets the strength.
//
// It is drawn as a nine-patch of one small pre-blurred texture (the corners blurred once,
// the straight edges stretched), so a long button costs no more than a short one and a
// change of size draws nothing new.
class SoftGlow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY blurChanged)

public:
    explicit SoftGlow(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal blur() const { return m_blur; }
    void setBlur(qreal blur);

Q_SIGNALS:
    void colorChanged();
    void radiusChanged();
    void blurChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QColor m_color{Qt::white};
    qreal m_radius = 0;
    qreal m_blur = 8;
    QString m_drawnKey; // the patch the node holds
};

} // namespace velmora::ui
