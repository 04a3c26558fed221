/*
 * Supplies the globe's geometry: country positions, an orthographic projection, land dots,
 * graticule lines, the end point of a flight and the place of a label. The land dots and graticule
 * samples do not depend on the view, so each set is built on first use and kept for the life of
 * the program. For each new centre, graticule() runs its samples through a Projector and cuts the
 * lines where they pass behind the globe. Angles enter in degrees and are turned into radians
 * before any trigonometry.
 */
#include "ui/globegeometry.h"

#include <algorithm>
#include <array>
#include <numbers>

namespace velmora::ui::globe {

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180;

struct CountryRow {
    const char *code;
    GeoPoint point;
};
// Points here are latitude first, whereas outline vertices hold longitude in x and latitude in y.
constexpr std::array<CountryRow, 5> kCountries{{
    {"HK", {22.32, 114.17}},
    {"SG", {1.35, 103.82}},
    {"JP", {35.68, 139.69}},
    {"US", {34.05, -118.24}},
    {"FR", {48.86, 2.35}},
}};

// Every graticule line as its samples, in drawing order; computed once.
struct GraticuleSamples {
    std::vector<SpherePoint> points;
    // Each entry is the index just past a line's last point, and the next line starts there.
    // Meridians have 37 samples and parallels 73, so the entries run 37, 74, … 444, 517, … 809.
    std::vector<int> ends;
};

const GraticuleSamples &graticuleSamples()
{
    static const GraticuleSamples samples = [] {
        GraticuleSamples s;
        for (int lon = -180; lon < 180; lon += 30) { // 12 meridians
            for (int lat = -90; lat <= 90; lat += 5)
                s.points.push_back(SpherePoint::fromDegrees(lat, lon));
            s.ends.push_back(int(s.points.size()));
        }
        for (int lat = -60; lat <= 60; lat += 30) { // 5 parallels
            // Both −180 and 180 are sampled so that the parallel closes; the meridian loop leaves
            // out 180, which would repeat −180.
            for (int lon = -180; lon <= 180; lon += 5)
                s.points.push_back(SpherePoint::fromDegrees(lat, lon));
            s.ends.push_back(int(s.points.size()));
        }
        return s;
    }();
    return samples;
}

} // namespace

std::optional<GeoPoint> countryCoordinates(const QString &code)
{
    for (const auto &row : kCountries)
        if (code == QLatin1String(row.code))
            return row.point;
    return std::nullopt;
}

double clampCenterLatitude(double latitude) { return std::clamp(latitude, kMinCenterLatitude, kMaxCenterLatitude); }

Projected project(GeoPoint point, GeoPoint center)
{
    const double phi = point.latitude * kRadiansPerDegree;
    const double phi0 = center.latitude * kRadiansPerDegree;
    const double dLambda = (point.longitude - center.longitude) * kRadiansPerDegree;
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    const double cosPhi0 = std::cos(phi0);
    const double sinPhi0 = std::sin(phi0);
    const double cosD = std::cos(dLambda);
    // On a unit sphere, x grows to the right and y downwards, hence the minus sign. The third
    // value is the cosine of the angular distance from the centre: 1 at the centre, 0 on the rim,
    // negative behind. Seen from (0, 0), latitude 30 on the same meridian gives y = −0.5.
    return {cosPhi * std::sin(dLambda), -(cosPhi0 * sinPhi - sinPhi0 * cosPhi * cosD),
            sinPhi0 * sinPhi + cosPhi0 * cosPhi * cosD};
}

SpherePoint SpherePoint::fromDegrees(double latitude, double longitude)
{
    SpherePoint p;
    p.latitude = latitude * kRadiansPerDegree;
    p.longitude = longitude * kRadiansPerDegree;
    p.sinLat = std::sin(p.latitude);
    p.cosLat = std::cos(p.latitude);
    p.sinLon = std::sin(p.longitude);
    p.cosLon = std::cos(p.longitude);
    return p;
}

Projector::Projector(GeoPoint center)
    : m_sinLat0(std::sin(center.latitude * kRadiansPerDegree)), m_cosLat0(std::cos(center.latitude * kRadiansPerDegree)),
      m_sinLon0(std::sin(center.longitude * kRadiansPerDegree)), m_cosLon0(std::cos(center.longitude * kRadiansPerDegree))
{
}

bool containsPoint(std::span<const QPointF> polygon, double longitude, double latitude)
{
    bool inside = false;
    const size_t n = polygon.size();
    if (n == 0)
        return false;
    // Even-odd test: counts the edges crossed going towards greater longitude. j trails i and
    // starts at the last vertex, so the closing edge is included.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const QPointF &a = polygon[i];
        const QPointF &b = polygon[j];
        // The one-sided comparison counts a vertex lying exactly on the latitude once, and skips
        // horizontal edges, which would make the division below divide by zero.
        if ((a.y() > latitude) != (b.y() > latitude)) {
            const double crossing = a.x() + (b.x() - a.x()) * (latitude - a.y()) / (b.y() - a.y());
            if (crossing > longitude)
                inside = !inside;
        }
    }
    return inside;
}

bool isLand(double longitude, double latitude)
{
    return std::ranges::any_of(landOutlines(), [&](const LandOutline &o) { return containsPoint(o.vertices, longitude, latitude); });
}

const std::vector<SpherePoint> &landDots()
{
    static const std::vector<SpherePoint> dots = [] {
        std::vector<SpherePoint> out;
        for (int lat = -56; lat <= 80; lat += 4) {
            // Widens the longitude step towards the poles so that dots stay about 4° of arc apart:
            // near 8° at latitude 60. The 0.35 floor caps it at about 11.4°.
            const double step = 4.0 / std::max(std::cos(lat * kRadiansPerDegree), 0.35);
            // Multiplying rather than adding keeps the row free of accumulated rounding.
            for (int i = 0;; ++i) {
                const double lon = -180 + i * step;
                if (lon >= 180)
                    break;
                if (isLand(lon, lat))
                    out.push_back(SpherePoint::fromDegrees(lat, lon));
            }
        }
        out.shrink_to_fit();
        return out;
    }();
    return dots;
}

double flyDelta(double fromLongitude, double toLongitude)
{
    // The result lies above −180 and up to 180, the shorter way round: 170 to −170 gives 20, not
    // −340. Exactly opposite points go eastwards.
    double d = std::fmod(toLongitude - fromLongitude, 360.0);
    if (d < 0)
        d += 360;
    if (d > 180)
        d -= 360;
    return d;
}

GeoPoint flyEnd(GeoPoint from, GeoPoint target)
{
    // The longitude is deliberately left unwrapped: 170 to −170 ends at 190, so values
    // interpolated between the two ends take the short way.
    return {clampCenterLatitude(target.latitude), from.longitude + flyDelta(from.longitude, target.longitude)};
}

QRectF labelPill(QPointF marker, double u, QSizeF textSize, double canvasRight)
{
    QRectF pill(marker.x() + 1.8 * u, marker.y() - textSize.height() / 2 - 4, textSize.width() + 12, textSize.height() + 8);
    if (pill.right() > canvasRight)
        pill.translate(-(pill.width() + 3.6 * u), 0);
    return pill;
}

void graticule(GeoPoint center, Polylines &out)
{
    out.clear();
    const GraticuleSamples &samples = graticuleSamples();
    const Projector projector(center);
    int begin = 0;
    for (const int end : samples.ends) {
        int runStart = int(out.points.size());
        // Ends the current run of visible samples. Repeated calls over hidden samples add nothing,
        // because the run is then empty.
        auto closeRun = [&] {
            const int size = int(out.points.size());
            if (size - runStart >= 2)
                out.ends.push_back(size);
            else
                out.points.resize(size_t(runStart)); // a lone visible sample draws nothing
            runStart = int(out.points.size());
        };
        for (int i = begin; i < end; ++i) {
            const Projected p = projector(samples.points[size_t(i)]);
            if (p.visible())
                out.points.emplace_back(p.x, p.y);
            else
                closeRun();
        }
        // A line still visible at its last sample must be closed here, or it would be joined to
        // the next one.
        closeRun();
        begin = end;
    }
}

} // namespace velmora::ui::globe
