/*
 * Draws a dotted globe with a pulsing marker and moves its centre of view. Setters store the
 * target and either place the centre at once or start a fly. Two animations then drive everything:
 * the pulse moves the ring and slowly turns a globe without a target, while the fly moves the
 * centre between two stored ends. Centre changes go through one setter, which signals and requests
 * a repaint. Painting layers a size-bound base image, a body image that also depends on the
 * centre, and the live marker, rebuilding only those layers whose key changed.
 */
#include "ui/globeview.h"

#include "ui/softedge.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmora::ui {

using globe::GeoPoint;

namespace {

constexpr QColor kAccent(0xFF, 0xD4, 0x00);
constexpr int kPulseMs = 1800;
constexpr int kFlyMs = 1400;
// The turn is tied to pulse updates, not to elapsed time: at 60 updates a second it makes 7.2° a
// second, a full turn in 50 seconds.
constexpr double kTurnPerFrame = 0.12; // degrees of longitude per pulse frame

QColor accentAt(double alpha)
{
    QColor c = kAccent;
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

// The range is half open: 190 becomes 190 − 360·floor(370/360) = −170, and 180 itself becomes
// −180.
double wrapLongitude(double longitude)
{
    return longitude - 360 * std::floor((longitude + 180) / 360); // into −180 … 180
}

// A filled circle blurred with a normal blur, approximated by a radial gradient following the
// blurred edge's profile 0.5·erfc((r − radius) / (σ√2)) out to radius + 3σ.
QGradientStops blurredDiscStops(double radius, double sigma, double alpha, double canvasHalf = 0)
{
    // At three sigmas the profile has fallen to about 0.001, so the gradient can end there without
    // a visible edge. Inside radius − 3σ it is practically flat, so the samples are spent on the
    // slope: radius 98 and sigma 14 give 56 to 140.
    const double extent = radius + 3 * sigma;
    const double from = std::max(0.0, radius - 3 * sigma);
    constexpr int kStops = 24;
    QGradientStops stops;
    stops.reserve(kStops + 2);
    auto add = [&](double r) {
        // Half strength falls exactly on the nominal radius, and the value rises to nearly 1
        // inwards.
        double v = 0.5 * std::erfc((r - radius) / (sigma * std::numbers::sqrt2));
        if (canvasHalf > 0) // fade out on the canvas's inscribed circle, not its square edge
            v *= softEdge(r, canvasHalf, 0.06 * canvasHalf);
        stops.append({r / extent, accentAt(alpha * v)});
    };
    // When the slope already starts at 0, the loop's first sample is the centre, and a separate
    // one would repeat that position.
    if (from > 0)
        add(0);
    for (int i = 0; i <= kStops; ++i)
        add(from + (extent - from) * i / kStops);
    return stops;
}

// The stops are fractions of radius + 3σ, so radius and sigma must be those the stops were built
// with. The painter is left without a pen, which drawMarker() relies on for the discs it fills
// next.
void fillBlurredDisc(QPainter &p, QPointF center, double radius, const QGradientStops &stops, double sigma)
{
    const double extent = radius + 3 * sigma;
    QRadialGradient g(center, extent);
    g.setStops(stops);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(center, extent, extent);
}

} // namespace

GlobeView::GlobeView(QQuickItem *parent) : SelfDrawnItem(parent)
{
    m_pulseAnimation.setStartValue(0.0);
    m_pulseAnimation.setEndValue(1.0);
    m_pulseAnimation.setDuration(kPulseMs);
    // A loop count of −1 repeats until stopped.
    m_pulseAnimation.setLoopCount(-1);
    connect(&m_pulseAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { onPulseFrame(v.toDouble()); });

    QEasingCurve fly(QEasingCurve::BezierSpline);
    fly.addCubicBezierSegment(QPointF(0.645, 0.045), QPointF(0.355, 1), QPointF(1, 1));
    m_flyAnimation.setStartValue(0.0);
    m_flyAnimation.setEndValue(1.0);
    m_flyAnimation.setDuration(kFlyMs);
    m_flyAnimation.setEasingCurve(fly);
    connect(&m_flyAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { onFlyFrame(v.toDouble()); });
    // Reaching the end by itself also goes through finishFly(), which brings the longitude back
    // into range; stop() does not emit finished.
    connect(&m_flyAnimation, &QVariantAnimation::finished, this, [this] { finishFly(); });

    // setLabel() measures with this font and keeps the result, so the font must be set before any
    // label arrives.
    m_labelFont.setPixelSize(11);
    m_labelFont.setWeight(QFont::ExtraBold); // 800
}

GlobeView::~GlobeView()
{
    // Disconnecting before stopping keeps the animations from calling back into an object that is
    // being torn down.
    m_pulseAnimation.disconnect(this);
    m_flyAnimation.disconnect(this);
    m_pulseAnimation.stop();
    m_flyAnimation.stop();
}

QString GlobeView::country() const { return m_country; }

void GlobeView::setCountry(const QString &code)
{
    const auto target = globe::countryCoordinates(code);
    // The code alone is not enough: after setTarget() the stored code is empty while a target may
    // be set, so setting "" must still get through to clear it. Conversely, a new code with the
    // same target still has to be stored and signalled.
    if (code == m_country && target == m_target)
        return;
    m_country = code;
    applyTarget(target);
    Q_EMIT countryChanged();
}

void GlobeView::setTarget(std::optional<GeoPoint> target)
{
    // Dropping a code changes the country property even if the point stays the same, so that case
    // must signal too.
    const bool hadCode = !m_country.isEmpty();
    m_country.clear();
    if (applyTarget(target) || hadCode)
        Q_EMIT countryChanged();
}

std::optional<GeoPoint> GlobeView::target() const { return m_target; }

// Returns whether the target changed, so that callers can decide about countryChanged(), which
// also announces hasTarget.
bool GlobeView::applyTarget(std::optional<GeoPoint> target)
{
    if (target == m_target)
        return false;
    m_target = target;
    if (!m_shown) {
        // Not shown yet: the start rule places the centre directly.
        m_flyAnimation.stop();
        setCenter(target ? GeoPoint{globe::clampCenterLatitude(target->latitude), target->longitude} : globe::kDefaultCenter);
    } else if (!target) {
        // No fly: the globe turns on from where it stands (a fly may have left λ0 past ±180).
        m_flyAnimation.stop();
        setCenter({m_center.latitude, wrapLongitude(m_center.longitude)});
    } else {
        m_flyAnimation.stop();
        // A fly interrupted by a new target continues from the point it had reached, not from its
        // old start or end.
        m_flyFrom = m_center;
        m_flyTo = globe::flyEnd(m_center, *target);
        // Without a running scene or with reduced motion there is nothing to animate, so the
        // centre jumps to the end.
        if (m_reducedMotion || !window() || !isVisible())
            finishFly();
        else
            m_flyAnimation.start();
    }
    // Needed even if the centre stayed put, since setCenter() then requests nothing and the marker
    // still has to appear, move or vanish.
    update();
    return true;
}

void GlobeView::setCenter(GeoPoint center)
{
    if (center == m_center)
        return;
    m_center = center;
    Q_EMIT viewChanged();
    update();
}

// Also ends a fly early, by jumping to its end. The end may lie past ±180 to keep the short way
// round: from 170 to −170 the fly runs to 190, and only here becomes −170.
void GlobeView::finishFly()
{
    m_flyAnimation.stop();
    setCenter({m_flyTo.latitude, wrapLongitude(m_flyTo.longitude)});
}

void GlobeView::onFlyFrame(double t)
{
    // A value delivered while the fly is not running must not overwrite a centre set by other
    // means.
    if (m_flyAnimation.state() != QAbstractAnimation::Running)
        return;
    // Both angles are interpolated linearly between unwrapped ends; wrapping during the fly would
    // make centerLongitude jump in the middle.
    setCenter({m_flyFrom.latitude + (m_flyTo.latitude - m_flyFrom.latitude) * t,
               m_flyFrom.longitude + (m_flyTo.longitude - m_flyFrom.longitude) * t});
}

void GlobeView::onPulseFrame(double value)
{
    m_pulse = value;
    // The turn lives on the pulse's updates, so stopping the pulse also stops the turn.
    if (!m_target && !m_reducedMotion && !isFlying())
        setCenter({m_center.latitude, wrapLongitude(m_center.longitude + kTurnPerFrame)});
    update(); // the pulse ring moves
}

QString GlobeView::label() const { return m_label; }

void GlobeView::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    // Measuring once per label spares every pulse frame the text layout; drawMarker() only reads
    // the stored size and ascent.
    const QFontMetricsF metrics(m_labelFont);
    m_labelSize = QSizeF(metrics.horizontalAdvance(label), metrics.height());
    m_labelAscent = metrics.ascent();
    update();
    Q_EMIT labelChanged();
}

bool GlobeView::reducedMotion() const { return m_reducedMotion; }

void GlobeView::setReducedMotion(bool reduced)
{
    if (reduced == m_reducedMotion)
        return;
    // Stored before the sync, because syncAnimations() reads it to decide whether to start or
    // stop.
    m_reducedMotion = reduced;
    syncAnimations(window() != nullptr);
    update(); // the pulse ring now stands at 0.5, or moves again
    Q_EMIT reducedMotionChanged();
}

bool GlobeView::hasTarget() const { return m_target.has_value(); }
double GlobeView::centerLatitude() const { return m_center.latitude; }
double GlobeView::centerLongitude() const { return m_center.longitude; }
bool GlobeView::isFlying() const { return m_flyAnimation.state() == QAbstractAnimation::Running; }

bool GlobeView::isAnimating() const
{
    return isFlying() || m_pulseAnimation.state() == QAbstractAnimation::Running;
}

// The resting value 0.5 gives a ring of radius 3·u at opacity 0.4.
double GlobeView::pulse() const { return m_reducedMotion ? 0.5 : m_pulse; }
int GlobeView::bodyRenderCount() const { return m_bodyRenders; }

void GlobeView::componentComplete()
{
    // The base call comes first because syncAnimations() asks isComponentComplete().
    SelfDrawnItem::componentComplete();
    syncAnimations(window() != nullptr); // QML has set the first country by now
}

void GlobeView::itemChange(ItemChange change, const ItemChangeData &value)
{
    SelfDrawnItem::itemChange(change, value);
    if (change == ItemSceneChange)
        syncAnimations(value.window != nullptr);
    else if (change == ItemVisibleHasChanged)
        syncAnimations(window() != nullptr);
}

void GlobeView::syncAnimations(bool inWindow)
{
    // A QML item is shown only once complete: its bindings give the first target before.
    const bool shown = inWindow && isVisible() && isComponentComplete();
    if (shown)
        m_shown = true;
    if (shown && !m_reducedMotion) {
        // Syncing can happen repeatedly while shown; starting only a stopped pulse leaves a
        // running one undisturbed.
        if (m_pulseAnimation.state() != QAbstractAnimation::Running) {
            m_pulseAnimation.start();
            // Must follow start(), which rewinds a stopped animation to 0.
            m_pulseAnimation.setCurrentTime(m_pulseLoopTime); // resume where it stopped
        }
        return;
    }
    if (m_pulseAnimation.state() == QAbstractAnimation::Running) {
        // Read before stopping, and within the loop only: after 4000 ms in total the stored time
        // is 400, two loops of 1800 having passed.
        m_pulseLoopTime = m_pulseAnimation.currentLoopTime();
        m_pulseAnimation.stop();
    }
    if (isFlying())
        finishFly(); // a fly that cannot run ends at once
}

GlobeView::Canvas GlobeView::canvas() const
{
    Canvas c;
    c.center = QPointF(width() / 2, height() / 2);
    c.side = std::min(width(), height());
    // An item whose shorter side is 12 or less gets no positive radius, and paint() then draws
    // nothing.
    c.radius = c.side / 2 - 6;
    return c;
}

void GlobeView::paint(QPainter *painter)
{
    const Canvas c = canvas();
    if (c.radius <= 0)
        return;
    // Device pixels per logical pixel: the target's ratio times any scale the painter has.
    const QTransform device = painter->deviceTransform();
    // The length of the transformed x unit vector, so a rotation does not change the scale. The
    // lower bound keeps a degenerate transform from giving 0.
    const double scale = std::max(std::hypot(device.m11(), device.m12()), 0.01);
    // Rounded up so that a partly covered last pixel is included: 101 units at 1.5 need 152
    // pixels.
    const QSize pixels(int(std::ceil(width() * scale)), int(std::ceil(height() * scale)));
    ensureBody(pixels, scale, c);
    painter->drawImage(QPointF(0, 0), m_body);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    drawMarker(*painter, c);
}

void GlobeView::ensureBody(const QSize &pixels, double scale, const Canvas &c)
{
    const BodyKey key{{pixels, scale}, m_center};
    // An empty optional equals no key, so the first paint always builds both layers.
    if (m_bodyKey == key)
        return;
    if (m_baseKey != key.base) {
        renderBase(pixels, scale, c);
        renderDotSprites(scale, c);
    }
    if (m_body.size() != pixels || m_body.format() != m_base.format()) {
        m_body = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_body.setDevicePixelRatio(scale);
    }
    // Overwrites the previous frame completely. One block copy is enough because both images have
    // the same size and format, hence the same row length.
    std::memcpy(m_body.bits(), m_base.constBits(), size_t(m_base.sizeInBytes()));

    QPainter p(&m_body);
    p.setRenderHint(QPainter::Antialiasing);
    drawGraticule(p, c);
    // The painter must be finished before drawLandDots() writes to the image's memory directly.
    p.end();
    drawLandDots(scale, c);
    m_bodyKey = key;
    ++m_bodyRenders;
}

// Steps 1–3: halo, sphere and rim; they depend on the size only.
void GlobeView::renderBase(const QSize &pixels, double scale, const Canvas &c)
{
    m_base = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_base.setDevicePixelRatio(scale);
    m_base.fill(Qt::transparent);
    QPainter p(&m_base);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = c.radius;

    constexpr double kHaloSigma = 14;
    // The blur would reach r + 46, far past the canvas, so it is faded out around r + 6, which is
    // half the canvas side. The opaque sphere then covers its inner part.
    fillBlurredDisc(p, c.center, r + 4, blurredDiscStops(r + 4, kHaloSigma, 0.1, r + 6), kHaloSigma);

    // The highlight sits half a radius up and to the left. Points farther than r from it, towards
    // the lower right, keep the last colour.
    QRadialGradient sphere(c.center - QPointF(0.3 * r, 0.4 * r), r);
    sphere.setColorAt(0, QColor(0x1A, 0x16, 0x00));
    sphere.setColorAt(1, QColor(0x05, 0x05, 0x05));
    p.setPen(Qt::NoPen);
    p.setBrush(sphere);
    p.drawEllipse(c.center, r, r);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(accentAt(0.55), 1.2));
    p.drawEllipse(c.center, r, r);
    p.end();
    m_baseKey = BaseKey{pixels, scale};
}

// Step 4: every visible run of the graticule as one stroked path.
void GlobeView::drawGraticule(QPainter &p, const Canvas &c)
{
    globe::graticule(m_center, m_graticule);
    QPainterPath path;
    int begin = 0;
    // Each end is exclusive and starts the next run: ends 3 and 7 mean points 0–2 and 3–6.
    // Starting each run with moveTo keeps separate runs from being joined.
    for (const int end : m_graticule.ends) {
        for (int i = begin; i < end; ++i) {
            const QPointF &u = m_graticule.points[size_t(i)];
            const QPointF q(c.center.x() + c.radius * u.x(), c.center.y() + c.radius * u.y());
            if (i == begin)
                path.moveTo(q);
            else
                path.lineTo(q);
        }
        begin = end;
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(accentAt(0.16), 0.6));
    p.drawPath(path);
}

// Step 5, once per size: every dot bucket's filled circle at each sub-pixel offset.
void GlobeView::renderDotSprites(double scale, const Canvas &c)
{
    // Dots keep their size up to a radius of 95 and grow in proportion beyond it: radius 190
    // doubles them.
    const double k = std::max(c.radius / 95, 1.0);
    const double largest = (0.5 * 1 + 0.6) * k * scale;
    DotSprites &s = m_dotSprites;
    // The extra pixel leaves room for the sub-pixel shift and the soft edge. With k and scale 1
    // the largest radius is 1.1, so half is 3 and the side 7.
    s.half = int(std::ceil(largest)) + 1;
    const int side = s.side();
    s.pixels.assign(size_t(kDotBuckets * kDotPhases * kDotPhases * side * side), 0);
    QImage sprite(side, side, QImage::Format_ARGB32_Premultiplied);
    quint32 *out = s.pixels.data();
    for (int b = 0; b < kDotBuckets; ++b) {
        // The middle of the bucket stands for all its depths; the last one uses 15.5/16, about
        // 0.97.
        const double z = (b + 0.5) / kDotBuckets;
        const double radius = (0.5 * z + 0.6) * k * scale;
        const QColor colour = accentAt(0.6 * z + 0.25);
        // The nesting order, bucket, then py, then px, is the layout drawLandDots() computes its
        // index from; change both together.
        for (int py = 0; py < kDotPhases; ++py) {
            for (int px = 0; px < kDotPhases; ++px) {
                sprite.fill(Qt::transparent);
                QPainter p(&sprite);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                // Offsets are the middles of the quarter pixels, 0.125 to 0.875, so a dot is drawn
                // at most an eighth of a pixel off on each axis.
                p.drawEllipse(QPointF(s.half + (px + 0.5) / kDotPhases, s.half + (py + 0.5) / kDotPhases), radius, radius);
                p.end();
                for (int y = 0; y < side; ++y, out += side)
                    std::memcpy(out, sprite.constScanLine(y), size_t(side) * sizeof(quint32));
            }
        }
    }
}

namespace {

// x·a/255 for the four channels of a premultiplied pixel at once (as Qt's own blending).
inline quint32 byteMul(quint32 x, quint32 a)
{
    // Two channels share one multiplication, each in a 16-bit lane that holds at most 255·255 =
    // 65025, so nothing spills over. The added terms round the division by 255: 200·128 = 25600,
    // plus 100 plus 128, shifted by 8, gives 100.
    quint32 t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    // Alpha and green are shifted down to multiply and end up in their high bytes, so they need no
    // shift back.
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

} // namespace

// Step 5: the visible land dots, each a circle of radius (0.5·z + 0.6)·k, accent at
// 0.6·z + 0.25, blended as the pre-drawn picture of its bucket and sub-pixel offset.
void GlobeView::drawLandDots(double scale, const Canvas &c)
{
    const DotSprites &s = m_dotSprites;
    const int side = s.side();
    const int width = m_body.width();
    const int height = m_body.height();
    const auto stride = size_t(m_body.bytesPerLine()) / sizeof(quint32);
    quint32 *const bits = reinterpret_cast<quint32 *>(m_body.bits());
    const globe::Projector projector(m_center);
    for (const globe::SpherePoint &dot : globe::landDots()) {
        const globe::Projected q = projector(dot);
        if (!q.visible())
            continue;
        // A depth of exactly 1, at the centre of view, would give bucket 16; the limit keeps it in
        // the last one.
        const int bucket = std::min(int(q.z * kDotBuckets), kDotBuckets - 1);
        const double x = (c.center.x() + c.radius * q.x) * scale;
        const double y = (c.center.y() + c.radius * q.y) * scale;
        const int ix = int(std::floor(x));
        const int iy = int(std::floor(y));
        // For x = 57.6 the pixel is 57 and the phase 2. The limit matters for a tiny negative x,
        // where the difference from −1 can round to a full 1.
        const int px = std::min(int((x - ix) * kDotPhases), kDotPhases - 1);
        const int py = std::min(int((y - iy) * kDotPhases), kDotPhases - 1);
        // Bucket 8, py 1 and px 2 select sprite (8·4 + 1)·4 + 2 = 134.
        const quint32 *sprite = s.pixels.data() + size_t(((bucket * kDotPhases + py) * kDotPhases + px) * side * side);
        const int left = ix - s.half;
        const int top = iy - s.half;
        // Rows and columns outside the image are clipped here, since the writes below go straight
        // to memory: with top = −2 the copy starts at row 2.
        for (int row = std::max(0, -top); row < side && top + row < height; ++row) {
            quint32 *dst = bits + size_t(top + row) * stride;
            const quint32 *src = sprite + row * side;
            for (int col = std::max(0, -left); col < side && left + col < width; ++col) {
                const quint32 pixel = src[col];
                if (pixel != 0)
                    dst[left + col] = pixel + byteMul(dst[left + col], 255 - qAlpha(pixel));
            }
        }
    }
}

// Steps 6 and 7: the marker and its label, drawn every frame on top of the cached body.
void GlobeView::drawMarker(QPainter &p, const Canvas &c)
{
    if (!m_target)
        return;
    const globe::Projected q = globe::project(*m_target, m_center);
    if (!q.visible())
        return;
    const QPointF at(c.center.x() + c.radius * q.x, c.center.y() + c.radius * q.y);
    const double u = 0.05 * c.radius;
    const double pulse = this->pulse();

    // Over a loop the ring grows from 1.5·u to 4.5·u while fading from 0.8 to 0, so the jump back
    // to the start is not seen.
    const double ring = (3 * pulse + 1.5) * u;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(accentAt((1 - pulse) * 0.8), 2));
    p.drawEllipse(at, ring, ring);

    constexpr double kGlowSigma = 8;
    const double glow = 2.2 * u;
    // Sigma and opacity are constant, so the radius alone decides whether the stops still fit; the
    // initial −1 matches no real radius.
    if (m_glowStopsRadius != glow) {
        m_glowStops = blurredDiscStops(glow, kGlowSigma, 0.35);
        m_glowStopsRadius = glow;
    }
    fillBlurredDisc(p, at, glow, m_glowStops, kGlowSigma);

    p.setBrush(kAccent);
    p.drawEllipse(at, u, u);
    p.setBrush(Qt::black);
    p.drawEllipse(at, 0.4 * u, 0.4 * u);

    if (m_label.isEmpty())
        return;
    // The limit is the right edge of the centred square, not of the item, which may be wider.
    const QRectF pill = globe::labelPill(at, u, m_labelSize, c.center.x() + c.side / 2);
    p.setBrush(kAccent);
    p.drawRoundedRect(pill, 10, 10);
    const QPointF text = globe::labelTextOrigin(pill);
    p.setFont(m_labelFont);
    p.setPen(Qt::black);
    // drawText() places the baseline, so the ascent is added to the top of the text box.
    p.drawText(QPointF(text.x(), text.y() + m_labelAscent), m_label);
}

} // namespace velmora::ui
