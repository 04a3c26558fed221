#pragma once

#include "globegeometry.h"

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora::ui {

// A small dark globe with dotted continents and a pulsing marker on `country`; it flies to
// a new country and turns slowly by itself when it has none.
class GlobeView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A two-letter country code; one without coordinates (or "") means no target.
    Q_PROPERTY(QString country READ country WRITE setCountry NOTIFY countryChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
    Q_PROPERTY(bool hasTarget READ hasTarget NOTIFY countryChanged)
    Q_PROPERTY(double centerLatitude READ centerLatitude NOTIFY viewChanged)
    Q_PROPERTY(double centerLongitude READ centerLongitude NOTIFY viewChanged)

public:
    explicit GlobeView(QQuickItem *parent = nullptr);
    ~GlobeView() override;

    QString country() const;
    void setCountry(const QString &code);
    // The same for any point (degrees); none clears the target.
    void setTarget(std::optional<globe::GeoPoint> target);
    QString label() const;
    void setLabel(const QString &label);
    bool reducedMotion() const;
    void setReducedMotion(bool reduced);
    bool hasTarget() const;
    double centerLatitude() const;
    double centerLongitude() const;
    bool isFlying() const;
    bool isAnimating() const; // true while any animation runs (every frame redraws)
    double pulse() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void countryChanged();
    void labelChanged();
    void reducedMotionChanged();
    void viewChanged();
};

} // namespace velmora::ui
