#pragma once

#include "enums.h"

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

// The big round power button: draws the tunnel's state with light, ticks, a spinning comet
// and a ripple, and emits tapped() on a click inside the disc or Space/Enter when focused.
class ConnectButton : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::PowerState powerState READ powerState WRITE setPowerState NOTIFY powerStateChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY powerStateChanged)
    Q_PROPERTY(bool pressed READ isPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool hovered READ isHovered NOTIFY hoveredChanged)

public:
    explicit ConnectButton(QQuickItem *parent = nullptr);
    ~ConnectButton() override;

    PowerState powerState() const;
    void setPowerState(PowerState state);
    bool reducedMotion() const;
    void setReducedMotion(bool reduced);
    QString accessibleName() const;
    bool isPressed() const;
    bool isHovered() const;

    // What a click does: feedback, the ripple, then tapped().
    Q_INVOKABLE void tap();

    // Animation values, for tests and the painter.
    double breathing() const; // 0…1 after the ease; 0.5 under reduced motion
    double spin() const;      // 0…1
    double ripple() const;    // 0…1, 0 when not running
    bool isAnimating() const; // true while any animation runs (every frame redraws)

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void powerStateChanged();
    void reducedMotionChanged();
    void pressedChanged();
    void hoveredChanged();
    void tapped();
};

} // namespace velmora::ui
