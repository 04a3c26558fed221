#include "connectbutton.h"

// Placeholder until the drawing lands.
namespace velmora::ui {
namespace { PowerState g_state = PowerState::Off; }
ConnectButton::ConnectButton(QQuickItem *parent) : QQuickPaintedItem(parent) { setImplicitSize(236, 236); }
ConnectButton::~ConnectButton() = default;
PowerState ConnectButton::powerState() const { return g_state; }
void ConnectButton::setPowerState(PowerState state) { g_state = state; Q_EMIT powerStateChanged(); }
bool ConnectButton::reducedMotion() const { return true; }
void ConnectButton::setReducedMotion(bool) {}
QString ConnectButton::accessibleName() const { return powerAccessibleName(g_state); }
bool ConnectButton::isPressed() const { return false; }
bool ConnectButton::isHovered() const { return false; }
void ConnectButton::tap() { Q_EMIT tapped(); }
double ConnectButton::breathing() const { return 0.5; }
double ConnectButton::spin() const { return 0; }
double ConnectButton::ripple() const { return 0; }
bool ConnectButton::isAnimating() const { return false; }
void ConnectButton::paint(QPainter *) {}
} // namespace velmora::ui
