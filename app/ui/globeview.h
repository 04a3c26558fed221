#pragma once

#include "ui/globegeometry.h"
#include "ui/selfdrawnitem.h"

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace velmora::ui {

// A small dark globe with dotted continents and a pulsing marker on `country`; it flies to
// a new country and turns slowly by itself when it has none.
//
// Drawing: everything but the marker (halo, sphere, rim, graticule, land dots) is kept in a
// cached image keyed by the centre of view, the size and the device pixel ratio, so a still
// globe with a pulsing marker only copies that image and draws the marker; the part that
// never moves (halo, sphere, rim) has its own cache keyed by size and ratio, so a turning
// globe redraws only the graticule and the dots on top of a copy of it. The dots are then
// projected with precomputed trigonometry and blended as pre-drawn small pictures.
class GlobeView : public velmora::ui::SelfDrawnItem { // (qualified: the QML tools resolve it so)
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

    std::optional<globe::GeoPoint> target() const;
    // How many times the cached globe body was drawn anew (tests and benchmarks).
    int bodyRenderCount() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void countryChanged();
    void labelChanged();
    void reducedMotionChanged();
    void viewChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    bool applyTarget(std::optional<globe::GeoPoint> target);
    void setCenter(globe::GeoPoint center);
    void finishFly();
    void syncAnimations(bool inWindow);
    void onPulseFrame(double value);
    void onFlyFrame(double t);

    // The canvas: the centred square of side S = min(width, height).
    struct Canvas {
        QPointF center;
        double side = 0;
        double radius = 0; // R = S/2 − 6
    };
    Canvas canvas() const;
    void ensureBody(const QSize &pixels, double scale, const Canvas &c);
    void renderBase(const QSize &pixels, double scale, const Canvas &c);
    void drawGraticule(QPainter &p, const Canvas &c);
    void renderDotSprites(double scale, const Canvas &c);
    void drawLandDots(double scale, const Canvas &c);
    void drawMarker(QPainter &p, const Canvas &c);

    QString m_country;
    QString m_label;
    std::optional<globe::GeoPoint> m_target;
    globe::GeoPoint m_center = globe::kDefaultCenter;
    globe::GeoPoint m_flyFrom;
    globe::GeoPoint m_flyTo;
    bool m_reducedMotion = false;
    bool m_shown = false; // once shown (complete, in a window, visible), target changes fly
    double m_pulse = 0;
    int m_pulseLoopTime = 0; // where a stopped pulse resumes
    QVariantAnimation m_pulseAnimation;
    QVariantAnimation m_flyAnimation;

    QFont m_labelFont;
    QSizeF m_labelSize;
    double m_labelAscent = 0;

    // Caches, touched only by paint() (the GUI thread is blocked while it runs).
    struct BaseKey {
        QSize pixels;
        double scale = 0;
        bool operator==(const BaseKey &) const = default;
    };
    struct BodyKey {
        BaseKey base;
        globe::GeoPoint center;
        bool operator==(const BodyKey &) const = default;
    };
    // The land dots come in kDotBuckets sizes and colours by their quantised depth z; each is
    // drawn once per size, at kDotPhases × kDotPhases sub-pixel offsets, and every frame
    // only blends these small pictures into the body.
    static constexpr int kDotBuckets = 16;
    static constexpr int kDotPhases = 4;
    struct DotSprites {
        int half = 0; // a sprite is (2·half + 1)² device pixels; the dot lies near its middle
        std::vector<quint32> pixels; // premultiplied ARGB, [bucket][phase y][phase x][row][column]
        int side() const { return 2 * half + 1; }
    };
    DotSprites m_dotSprites;
    QImage m_base;
    std::optional<BaseKey> m_baseKey;
    QImage m_body;
    std::optional<BodyKey> m_bodyKey;
    int m_bodyRenders = 0;
    globe::Polylines m_graticule;
    QGradientStops m_glowStops;
    double m_glowStopsRadius = -1;
};

} // namespace velmora::ui
