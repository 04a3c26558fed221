#include "ui/globegeometry.h"
#include "ui/globeview.h"
#include "runtask.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

using namespace velmora::ui;
using namespace velmora::ui::globe;
using velmora::test::waitUntil;

namespace {

// ---- Arithmetic ----------------------------------------------------------------------------

TEST(GlobeGeometry, Projection)
{
    struct Row {
        GeoPoint point;
        GeoPoint center;
        double x, y, z;
    };
    const double h = std::sqrt(0.5);
    const Row rows[] = {
        {{0, 0}, {0, 0}, 0, 0, 1}, // the centre faces the viewer
        {{35.68, 139.69}, {35.68, 139.69}, 0, 0, 1},
        {{0, 90}, {0, 0}, 1, 0, 0}, // 90° east: the right edge of the disc
        {{0, -90}, {0, 0}, -1, 0, 0},
        {{90, 0}, {0, 0}, 0, -1, 0}, // north is up (screen y grows downwards)
        {{45, 0}, {0, 0}, 0, -h, h},
        {{0, 0}, {45, 0}, 0, h, h}, // seen from above, the equator lies below the centre
        {{0, 180}, {0, 0}, 0, 0, -1}, // the far side
        {{30, 200}, {-30, 20}, 0, 0, -1}, // the antipode
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.point.latitude << "," << r.point.longitude);
        const Projected p = project(r.point, r.center);
        EXPECT_NEAR(p.x, r.x, 1e-12);
        EXPECT_NEAR(p.y, r.y, 1e-12);
        EXPECT_NEAR(p.z, r.z, 1e-12);
        if (std::abs(r.z) > 1e-9) { // on the rim z is 0 only up to rounding
            EXPECT_EQ(p.visible(), r.z > 0);
        }
        // The per-frame projector of precomputed points agrees with the plain formula.
        const Projected q = Projector(r.center)(SpherePoint::fromDegrees(r.point.latitude, r.point.longitude));
        EXPECT_NEAR(q.x, p.x, 1e-12);
        EXPECT_NEAR(q.y, p.y, 1e-12);
        EXPECT_NEAR(q.z, p.z, 1e-12);
    }
}

TEST(GlobeGeometry, CenterLatitudeIsLimited)
{
    const std::pair<double, double> rows[] = {{-70, -60}, {-60, -60}, {-59.5, -59.5}, {0, 0}, {89, 89}, {90, 90}};
    for (const auto &[in, out] : rows)
        EXPECT_EQ(clampCenterLatitude(in), out) << in;
    // A target at −70° seen from −60° lies below the centre of the disc, not on it.
    const Projected p = project({-70, 20}, {clampCenterLatitude(-70), 20});
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_GT(p.y, 0.15);
    EXPECT_TRUE(p.visible());
}

TEST(GlobeGeometry, FlyTakesTheShortWay)
{
    struct Row {
        double from, to, delta;
    };
    const Row rows[] = {
        {170, -170, 20},  // eastwards over the date line, not 340° westwards
        {-170, 170, -20}, // and back
        {10, 350, -20},   // 350 is −10: westwards
        {100, 139.69, 39.69},
        {0, 180, 180},    // exactly half a turn stays eastwards
        {0, -180, 180},
        {530, 10, -160},  // a centre that turned past ±180 still takes the short way
        {20, 20, 0},
    };
    for (const Row &r : rows)
        EXPECT_NEAR(flyDelta(r.from, r.to), r.delta, 1e-9) << r.from << " → " << r.to;

    const GeoPoint end = flyEnd({5, 170}, {-70, -170});
    EXPECT_EQ(end.latitude, -60); // limited
    EXPECT_NEAR(end.longitude, 190, 1e-9);
}

TEST(GlobeGeometry, LandDots)
{
    const auto &dots = landDots();
    EXPECT_EQ(&dots, &landDots()); // computed once, shared
    EXPECT_GT(dots.size(), 300u);
    EXPECT_LT(dots.size(), 6000u);
    const double degree = std::numbers::pi / 180;
    for (const SpherePoint &d : dots) {
        ASSERT_GE(d.latitude, -56 * degree - 1e-12);
        ASSERT_LE(d.latitude, 80 * degree + 1e-12);
        ASSERT_NEAR(d.sinLat, std::sin(d.latitude), 1e-15);
        ASSERT_NEAR(d.cosLon, std::cos(d.longitude), 1e-15);
        ASSERT_TRUE(isLand(d.longitude / degree, d.latitude / degree));
    }

    struct Row {
        const char *where;
        double longitude, latitude;
        bool land;
    };
    const Row rows[] = {
        {"central Africa", 20, 0, true},
        {"Great Britain", -2, 53, true},
        {"Japan", 138, 36, true},
        {"Australia", 134, -25, true},
        {"Brazil", -50, -10, true},
        {"Siberia", 100, 60, true},
        {"mid-Pacific", -150, 0, false},
        {"mid-Atlantic", -30, 30, false},
        {"Indian Ocean", 80, -20, false},
        {"North Sea", 4, 56, false},
    };
    EXPECT_EQ(landOutlines().size(), 12u);
    for (const Row &r : rows)
        EXPECT_EQ(isLand(r.longitude, r.latitude), r.land) << r.where;

    // The even–odd rule on a square with a square hole: a crossing exactly at the point's
    // longitude does not count.
    const QPointF square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(containsPoint(square, 5, 5));
    EXPECT_FALSE(containsPoint(square, 10, 5));
    EXPECT_FALSE(containsPoint(square, -1, 5));
    EXPECT_FALSE(containsPoint(square, 5, 10));
}

TEST(GlobeGeometry, LabelPill)
{
    const QSizeF text(40, 14);
    // Fits: 1.8·u right of the marker, centred on it, padded 6 by 4.
    EXPECT_EQ(labelPill({100, 100}, 5, text, 240), QRectF(109, 89, 52, 22));
    EXPECT_EQ(labelTextOrigin(QRectF(109, 89, 52, 22)), QPointF(115, 93));
    // Exactly at the edge still fits.
    EXPECT_EQ(labelPill({179, 100}, 5, text, 240), QRectF(188, 89, 52, 22));
    // Past the edge: moved left by its width plus 3.6·u, ending 1.8·u left of the marker.
    const QRectF flipped = labelPill({200, 100}, 5, text, 240);
    EXPECT_EQ(flipped, QRectF(209 - 52 - 18, 89, 52, 22));
    EXPECT_DOUBLE_EQ(flipped.right(), 200 - 1.8 * 5);
}

TEST(GlobeGeometry, CountryTable)
{
    struct Row {
        const char *code;
        std::optional<GeoPoint> point;
    };
    const Row rows[] = {
        {"HK", GeoPoint{22.32, 114.17}}, {"SG", GeoPoint{1.35, 103.82}},   {"JP", GeoPoint{35.68, 139.69}},
        {"US", GeoPoint{34.05, -118.24}}, {"FR", GeoPoint{48.86, 2.35}},   {"DE", std::nullopt},
        {"", std::nullopt},               {"hk", std::nullopt},
    };
    for (const Row &r : rows)
        EXPECT_EQ(countryCoordinates(QString::fromLatin1(r.code)), r.point) << r.code;
}

TEST(GlobeGeometry, GraticuleBreaksAtHiddenSamples)
{
    Polylines lines;
    graticule({0, 2.5}, lines);
    ASSERT_FALSE(lines.ends.empty());
    EXPECT_EQ(lines.ends.back(), int(lines.points.size()));
    int begin = 0;
    for (const int end : lines.ends) {
        EXPECT_GE(end - begin, 2);
        for (int i = begin; i < end; ++i)
            EXPECT_LE(std::hypot(lines.points[size_t(i)].x(), lines.points[size_t(i)].y()), 1 + 1e-12);
        begin = end;
    }
    // Seen from (0°, 2.5°): the meridians −60° … 90° show, the other six lie behind; each of
    // the 5 parallels is cut at the back, leaving one run over the front half.
    EXPECT_EQ(lines.ends.size(), 6u + 5u);
}

// ---- The item --------------------------------------------------------------------------------

bool isAccent(QRgb c)
{
    return qAlpha(c) == 255 && std::abs(qRed(c) - 0xFF) <= 8 && std::abs(qGreen(c) - 0xD4) <= 8 && qBlue(c) <= 12;
}

// How many pixels of the pure accent colour (the marker's dot and the label's pill; land,
// halo, glow and rim are all translucent) lie within `radius` of `at`.
int accentPixelsNear(const QImage &image, QPointF at, double radius)
{
    int count = 0;
    for (int y = int(at.y() - radius); y <= int(at.y() + radius); ++y)
        for (int x = int(at.x() - radius); x <= int(at.x() + radius); ++x)
            if (image.rect().contains(x, y) && std::hypot(x + 0.5 - at.x(), y + 0.5 - at.y()) <= radius
                && isAccent(image.pixel(x, y)))
                ++count;
    return count;
}

QImage render(GlobeView &globe)
{
    QImage image(globe.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    globe.paint(&painter);
    painter.end();
    return image;
}

// A globe in a shown window, as on a screen.
struct Shown {
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    std::unique_ptr<GlobeView> item = std::make_unique<GlobeView>(); // goes before the window
    GlobeView *globe = item.get();

    explicit Shown(bool reducedMotion, std::optional<GeoPoint> first = std::nullopt)
    {
        window->resize(240, 240);
        globe->setSize(QSizeF(240, 240));
        globe->setReducedMotion(reducedMotion);
        globe->setTarget(first);
        globe->setParentItem(window->contentItem());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
};

TEST(GlobeView, StartsAtTheFirstTargetOrOverEastAsia)
{
    GlobeView idle;
    EXPECT_EQ(idle.centerLatitude(), 15);
    EXPECT_EQ(idle.centerLongitude(), 100);
    EXPECT_FALSE(idle.hasTarget());

    // Before it is shown, a target places the centre directly, its latitude limited.
    GlobeView globe;
    globe.setTarget(GeoPoint{-70, 20});
    EXPECT_FALSE(globe.isAnimating());
    EXPECT_EQ(globe.centerLatitude(), -60);
    EXPECT_EQ(globe.centerLongitude(), 20);
    // ... so its marker sits below the canvas centre.
    globe.setSize(QSizeF(240, 240));
    const QImage image = render(globe);
    const double below = 114 * project({-70, 20}, {-60, 20}).y;
    EXPECT_GT(accentPixelsNear(image, QPointF(120, 120 + below), 5), 10);
    EXPECT_EQ(accentPixelsNear(image, QPointF(120, 120), 3), 0);
}

TEST(GlobeView, CountryProperty)
{
    GlobeView globe;
    QSignalSpy changed(&globe, &GlobeView::countryChanged);
    globe.setCountry(QStringLiteral("JP"));
    EXPECT_TRUE(globe.hasTarget());
    EXPECT_EQ(globe.target(), countryCoordinates(QStringLiteral("JP")));
    EXPECT_EQ(globe.centerLongitude(), 139.69);
    globe.setCountry(QStringLiteral("DE")); // no coordinates: no target
    EXPECT_FALSE(globe.hasTarget());
    EXPECT_EQ(globe.country(), QStringLiteral("DE"));
    globe.setTarget(GeoPoint{10, 20}); // any point; the code no longer applies
    EXPECT_TRUE(globe.hasTarget());
    EXPECT_EQ(globe.country(), QString());
    EXPECT_EQ(changed.count(), 3);
}

TEST(GlobeView, StillGlobeReusesItsBody)
{
    GlobeView globe;
    globe.setSize(QSizeF(240, 240));
    globe.setCountry(QStringLiteral("SG"));
    globe.setLabel(QStringLiteral("Singapore"));
    render(globe);
    render(globe);
    render(globe);
    EXPECT_EQ(globe.bodyRenderCount(), 1); // the marker alone was drawn again
    globe.setLabel(QStringLiteral("Singapore 2"));
    render(globe);
    EXPECT_EQ(globe.bodyRenderCount(), 1); // the label is not part of the body
    globe.setCountry(QStringLiteral("FR"));
    render(globe);
    EXPECT_EQ(globe.bodyRenderCount(), 2);
    globe.setSize(QSizeF(120, 120));
    render(globe);
    EXPECT_EQ(globe.bodyRenderCount(), 3);
}

TEST(GlobeView, ReducedMotionJumpsAndStaysStill)
{
    Shown shown(true, countryCoordinates(QStringLiteral("HK")));
    GlobeView &globe = *shown.globe;
    EXPECT_FALSE(globe.isAnimating());
    EXPECT_EQ(globe.pulse(), 0.5);
    QSignalSpy view(&globe, &GlobeView::viewChanged);
    globe.setCountry(QStringLiteral("US"));
    EXPECT_FALSE(globe.isAnimating());
    EXPECT_EQ(globe.centerLatitude(), 34.05);
    EXPECT_NEAR(globe.centerLongitude(), -118.24, 1e-9);
    EXPECT_EQ(view.count(), 1);
    // No target: no turning either.
    globe.setCountry(QString());
    QTest::qWait(100);
    EXPECT_FALSE(globe.isAnimating());
    EXPECT_NEAR(globe.centerLongitude(), -118.24, 1e-9);
    EXPECT_EQ(view.count(), 1);
}

TEST(GlobeView, FliesToANewTarget)
{
    Shown shown(false, countryCoordinates(QStringLiteral("FR")));
    GlobeView &globe = *shown.globe;
    EXPECT_EQ(globe.centerLongitude(), 2.35); // the first target: no fly
    EXPECT_FALSE(globe.isFlying());
    EXPECT_TRUE(globe.isAnimating()); // the pulse
    QSignalSpy view(&globe, &GlobeView::viewChanged);

    globe.setCountry(QStringLiteral("JP"));
    EXPECT_TRUE(globe.isFlying());
    EXPECT_TRUE(waitUntil([&] { return globe.centerLongitude() > 20 && globe.centerLongitude() < 120; }));
    EXPECT_TRUE(waitUntil([&] { return !globe.isFlying(); }));
    EXPECT_NEAR(globe.centerLatitude(), 35.68, 1e-9);
    EXPECT_NEAR(globe.centerLongitude(), 139.69, 1e-9);
    EXPECT_GT(view.count(), 5);
    EXPECT_TRUE(globe.isAnimating()); // the pulse goes on

    // Hidden, everything stops; shown again, the pulse resumes.
    globe.setVisible(false);
    EXPECT_FALSE(globe.isAnimating());
    globe.setVisible(true);
    EXPECT_TRUE(globe.isAnimating());

    // Across the date line the short way: from 139.69 to −118.24 is 102.07° eastwards.
    globe.setCountry(QStringLiteral("US"));
    EXPECT_TRUE(waitUntil([&] { return globe.centerLongitude() > 145; }));
    EXPECT_TRUE(waitUntil([&] { return !globe.isFlying(); }));
    EXPECT_NEAR(globe.centerLongitude(), -118.24, 1e-9);
}

TEST(GlobeView, TurnsWithoutTarget)
{
    Shown shown(false);
    GlobeView &globe = *shown.globe;
    // Exposing the window may already have run a frame or two of the turn.
    const double shownAt = globe.centerLongitude();
    EXPECT_GE(shownAt, 100);
    EXPECT_LT(shownAt, 110);
    EXPECT_TRUE(waitUntil([&] { return globe.centerLongitude() > shownAt + 1; }));
    EXPECT_EQ(globe.centerLatitude(), 15);
    // A target stops the turning; removing it turns on from where the globe stands.
    globe.setCountry(QStringLiteral("SG"));
    EXPECT_TRUE(waitUntil([&] { return !globe.isFlying(); }));
    EXPECT_NEAR(globe.centerLongitude(), 103.82, 1e-9);
    globe.setCountry(QString());
    EXPECT_FALSE(globe.isFlying());
    EXPECT_TRUE(waitUntil([&] { return globe.centerLongitude() > 104.5; }));
    EXPECT_NEAR(globe.centerLatitude(), 1.35, 1e-9);
}

// The marker on the far side is not drawn: a fly towards a point 150° east starts with the
// target behind the globe, at the very screen position where a point 30° east shows.
TEST(GlobeView, FarSideMarkerIsNotDrawn)
{
    for (const double east : {30.0, 150.0}) {
        Shown shown(true, GeoPoint{0, 0});
        GlobeView &globe = *shown.globe;
        globe.setLabel(QStringLiteral("Far"));
        globe.setReducedMotion(false);
        globe.setTarget(GeoPoint{0, east});
        ASSERT_TRUE(globe.isFlying());
        ASSERT_EQ(globe.centerLongitude(), 0); // the fly's first frame
        const QImage image = render(globe);
        const QPointF at(120 + 114 * 0.5, 120); // x = sin 30° = sin 150°
        if (east < 90)
            EXPECT_GT(accentPixelsNear(image, at, 6), 10) << "near side";
        else
            EXPECT_EQ(accentPixelsNear(image, at, 40), 0) << "far side: neither marker nor label";
    }
}

// Near the canvas's right edge the label stands on the left of the marker.
TEST(GlobeView, LabelFlipsLeftAtTheEdge)
{
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::ExtraBold);
    const QFontMetricsF metrics(font);
    for (const QString &label : {QStringLiteral("Tokyo"), QStringLiteral("Los Angeles, USA")}) {
        GlobeView globe;
        globe.setSize(QSizeF(400, 160)); // the canvas: the middle 160×160 square
        globe.setCountry(QStringLiteral("JP"));
        globe.setLabel(label);
        const QImage image = render(globe);
        const QPointF marker(200, 80);
        const double u = 0.05 * 74;
        const QSizeF text(metrics.horizontalAdvance(label), metrics.height());
        const QRectF pill = labelPill(marker, u, text, 280);
        ASSERT_TRUE(QRectF(image.rect()).contains(pill));
        const bool flipped = pill.left() < marker.x();
        EXPECT_EQ(flipped, label.size() > 10) << label.toStdString();
        // The pill's padding right of the text, and the spot mirrored about the marker.
        const QPointF padding(pill.right() - 3, pill.center().y());
        const QPointF mirrored(2 * marker.x() - padding.x(), padding.y());
        EXPECT_TRUE(isAccent(image.pixel(padding.toPoint()))) << label.toStdString();
        EXPECT_FALSE(isAccent(image.pixel(mirrored.toPoint()))) << label.toStdString();
        // Black text inside the pill.
        int dark = 0;
        for (int x = int(pill.left() + 6); x < int(pill.right() - 6); ++x)
            dark += qGray(image.pixel(x, int(pill.center().y()))) < 60;
        EXPECT_GT(dark, 2) << label.toStdString();
    }
}

} // namespace
