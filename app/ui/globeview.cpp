#include "globeview.h"

// Placeholder until the drawing lands.
namespace velmora::ui {
GlobeView::GlobeView(QQuickItem *parent) : QQuickPaintedItem(parent) {}
GlobeView::~GlobeView() = default;
QString GlobeView::country() const { return {}; }
void GlobeView::setCountry(const QString &) {}
void GlobeView::setTarget(std::optional<globe::GeoPoint>) {}
QString GlobeView::label() const { return {}; }
void GlobeView::setLabel(const QString &) {}
bool GlobeView::reducedMotion() const { return true; }
void GlobeView::setReducedMotion(bool) {}
bool GlobeView::hasTarget() const { return false; }
double GlobeView::centerLatitude() const { return 0; }
double GlobeView::centerLongitude() const { return 0; }
bool GlobeView::isFlying() const { return false; }
bool GlobeView::isAnimating() const { return false; }
double GlobeView::pulse() const { return 0.5; }
void GlobeView::paint(QPainter *) {}
} // namespace velmora::ui
