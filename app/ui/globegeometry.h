#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cmath>
#include <optional>
#include <span>
#include <vector>

// The globe's arithmetic, free of any drawing: where a country is, how a point projects,
// which points are land, where a flight ends and where the label goes.
namespace velmora::ui::globe {

struct GeoPoint {
    double latitude = 0;  // degrees
    double longitude = 0; // degrees
    bool operator==(const GeoPoint &) const = default;
};

// The marker position of a known country code ("HK", "SG", "JP", "US", "FR"), else none.
std::optional<GeoPoint> countryCoordinates(const QString &code);

// The range the centre of view's latitude is limited to.
inline constexpr double kMinCenterLatitude = -60;
inline constexpr double kMaxCenterLatitude = 90;
double clampCenterLatitude(double latitude);

// The centre of view when there is no target: East Asia.
inline constexpr GeoPoint kDefaultCenter{15, 100};

// A point on the unit sphere seen from the centre of view: x to the right, y downwards
// (screen direction), z towards the viewer; visible when z > 0.
struct Projected {
    double x = 0;
    double y = 0;
    double z = 0;
    bool visible() const { return z > 0; }
};

// Orthographic projection of `point` (degrees) for the centre of view `center` (degrees).
Projected project(GeoPoint point, GeoPoint center);

// A point kept in radians with its trigonometry precomputed, so that projecting it needs
// no sin/cos at all (the angle difference λ − λ0 follows from the addition theorems).
struct SpherePoint {
    double latitude = 0;  // radians
    double longitude = 0; // radians
    double sinLat = 0;
    double cosLat = 1;
    double sinLon = 0;
    double cosLon = 1;
    static SpherePoint fromDegrees(double latitude, double longitude);
};

// The projection with the centre's trigonometry computed once, for many points a frame.
class Projector {
public:
    explicit Projector(GeoPoint center);
    Projected operator()(const SpherePoint &p) const
    {
        // cos(λ−λ0) and sin(λ−λ0) by the addition theorems.
        const double cosD = p.cosLon * m_cosLon0 + p.sinLon * m_sinLon0;
        const double sinD = p.sinLon * m_cosLon0 - p.cosLon * m_sinLon0;
        const double cosLatCosD = p.cosLat * cosD;
        return {p.cosLat * sinD, -(m_cosLat0 * p.sinLat - m_sinLat0 * cosLatCosD),
                m_sinLat0 * p.sinLat + m_cosLat0 * cosLatCosD};
    }

private:
    double m_sinLat0;
    double m_cosLat0;
    double m_sinLon0;
    double m_cosLon0;
};

// One land outline: closed polygon of (longitude, latitude) vertices in degrees.
struct LandOutline {
    const char *name;
    std::span<const QPointF> vertices;
};
// The 12 coarse outlines of the continents and large islands, in their test order.
std::span<const LandOutline> landOutlines();

// The even–odd rule with a ray towards increasing longitude: an edge counts when exactly one
// of its ends lies above the point's latitude and it crosses the point's latitude at a
// longitude greater than the point's.
bool containsPoint(std::span<const QPointF> polygon, double longitude, double latitude);
// Whether any land outline contains the point (degrees).
bool isLand(double longitude, double latitude);

// The land dots (latitude −56…80 every 4°, longitude every 4°/max(cos φ, 0.35) from −180),
// computed once per process at first use and shared by every globe.
const std::vector<SpherePoint> &landDots();

// How far a fly turns the longitude: (to − from) modulo 360 into 0…360, minus 360 when it
// exceeds 180, so the globe takes the shorter way round.
double flyDelta(double fromLongitude, double toLongitude);
// Where a fly from the centre `from` towards `target` ends: (clamped latitude, λ0 + d).
GeoPoint flyEnd(GeoPoint from, GeoPoint target);

// The label pill for a marker at `marker`, u = 0.05·R, a text of `textSize`: its left edge
// 1.8·u right of the marker, vertically centred (top at marker.y − h/2 − 4), (w + 12) by
// (h + 8); moved left by its width plus 3.6·u when its right edge would pass `canvasRight`.
QRectF labelPill(QPointF marker, double u, QSizeF textSize, double canvasRight);
// Where the text's box starts inside the pill.
inline QPointF labelTextOrigin(const QRectF &pill) { return pill.topLeft() + QPointF(6, 4); }

// Polylines kept flat: polyline i is points[ends[i-1] … ends[i]) (from 0 for the first).
struct Polylines {
    std::vector<QPointF> points;
    std::vector<int> ends;
    void clear()
    {
        points.clear();
        ends.clear();
    }
};

// The graticule seen from `center` on the unit disc (multiply by R, add the canvas centre):
// polylines through the visible samples of the 12 meridians (every 5° of latitude) and the 5
// parallels (every 5° of longitude), broken at every hidden sample; a lone visible sample
// makes no line. Fills `out` after clearing it (its capacity is reused from frame to frame).
void graticule(GeoPoint center, Polylines &out);

} // namespace velmora::ui::globe
