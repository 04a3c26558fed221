#pragma once

#include "core/enums.h"
#include "ui/selfdrawnitem.h"

#include <QtQml/qqmlregistration.h>

#include <memory>

class QQuickWindow;
class QVariantAnimation;

namespace velmora::ui {

// The big round power button: draws the tunnel's state with light, ticks, a spinning comet
// and a ripple, and emits tapped() on a click inside the disc or Space/Enter when focused.
// Beyond the dial itself: hovering the disc makes the glow a little
// brighter (its opacity + 0.08) and shows a pointing hand; keyboard focus shows a thin ring
// in the state colour just outside the ticks; Space shows the press until released.
// accessibleName is what assistive technology should call it (where it is placed, QML's
// Accessible gives it the role button, this name, and tap() as its press action).
class ConnectButton : public velmora::ui::SelfDrawnItem { // (qualified: the QML tools resolve it so)
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::PowerState powerState READ powerState WRITE setPowerState NOTIFY powerStateChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY powerStateChanged)
    Q_PROPERTY(bool pressed READ isPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool hovered READ isHovered NOTIFY hoveredChanged)
    // Focus that came from the keyboard (Tab, a shortcut): only then is the ring drawn.
    Q_PROPERTY(bool visualFocus READ hasVisualFocus NOTIFY visualFocusChanged)

public:
    explicit ConnectButton(QQuickItem *parent = nullptr);
    ~ConnectButton() override;

    PowerState powerState() const;
    void setPowerState(PowerState state);
    bool reducedMotion() const;
    void setReducedMotion(bool reduced);
    QString accessibleName() const;
    bool isPressed() const;
    bool hasVisualFocus() const { return m_visualFocus; }
    bool isHovered() const;

    // What a click does: feedback, the ripple, then tapped().
    Q_INVOKABLE void tap();

    // Animation values, for tests and the painter.
    double breathing() const; // 0…1 after the ease; 0.5 under reduced motion
    double spin() const;      // 0…1
    double ripple() const;    // 0…1, 0 when not running
    bool isAnimating() const; // true while any animation runs (every frame redraws)
    bool isBreathing() const; // the breathing animation runs
    bool isSpinning() const;  // the spin animation runs
    bool isRippling() const;  // the ripple animation runs
    // Whether a point in item coordinates lies on the round control (radius S/2).
    bool hitsDial(QPointF point) const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void powerStateChanged();
    void reducedMotionChanged();
    void pressedChanged();
    void hoveredChanged();
    void visualFocusChanged();
    void tapped();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void touchUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Cache;

    bool isLive() const; // on screen: visible, in a window that is shown
    void syncAnimations();
    void watchWindow(QQuickWindow *window);
    void startRipple();
    void setPressed(bool pressed);
    void setHovered(bool hovered);
    void animateScale(double target);
    const Cache &cacheFor(double side, double deviceScale);

    PowerState m_state = PowerState::Off;
    PowerState m_look = PowerState::Off; // how m_state is drawn
    bool m_reducedMotion = false;
    bool m_pressed = false;
    bool m_hovered = false;
    bool m_keyPressed = false; // the press comes from Space
    bool m_visualFocus = false; // focus reached from the keyboard: the ring shows
    double m_breathPhase = 0.25; // phase of the forth-and-back cycle; 0.25 is p = 0.5
    double m_spin = 0;
    QVariantAnimation *m_breathAnim = nullptr;
    QVariantAnimation *m_spinAnim = nullptr;
    QVariantAnimation *m_rippleAnim = nullptr;
    QVariantAnimation *m_pressAnim = nullptr;
    QMetaObject::Connection m_windowVisible;
    std::unique_ptr<Cache> m_cache;
};

} // namespace velmora::ui
