/*
 * Turns a power state, a canvas side and the current animation values into the radii, opacities,
 * strokes, blurs, gradient stops and easing curves of the dial. The free functions keep nothing
 * between calls except two easing curves held in function-local statics. Geometry::forSide comes
 * first, because the layer functions scale from its v and A and add fixed amounts to them. A
 * blurred circle then goes through blurredStops, which samples a Gaussian profile computed on the
 * spot or, for a filled circle, interpolated from a DiscProfile built beforehand.
 */
#include "ui/dialstyle.h"

#include "ui/softedge.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::ui::dial {

namespace {
constexpr double kPi = std::numbers::pi;

double fmodPositive(double x, double m)
{
    // std::fmod keeps the sign of x, so a negative remainder is lifted by one period: −5 with m =
    // 60 gives 55.
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

// e^−x·I0(x), the scaled modified Bessel function of order 0 (Abramowitz & Stegun 9.8.1
// and 9.8.2, relative error below 2·10⁻⁷); x ≥ 0.
double besselI0Scaled(double x)
{
    if (x < 3.75) {
        const double y = (x / 3.75) * (x / 3.75);
        const double i0 = 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
        // This series yields plain I0, so the scaling is applied here; the polynomial for larger x
        // already includes it and only needs the division by √x.
        return i0 * std::exp(-x);
    }
    const double y = 3.75 / x;
    return (0.39894228 + y * (0.01328592 + y * (0.00225319 + y * (-0.00157565 + y * (0.00916281 + y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))))
        / std::sqrt(x);
}
} // namespace

QColor stateColour(PowerState state)
{
    return QColor::fromRgba(state == PowerState::Error ? kErrorColour : kAccent);
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return colour;
}

Geometry Geometry::forSide(double side)
{
    // At the design side of 236, v is 118 and A is 73.16; the worked figures below use that size.
    Geometry g;
    g.side = side;
    g.v = side / 2;
    g.A = 0.62 * g.v;
    g.c = QPointF(g.v, g.v);
    return g;
}

CircleStyle glow(PowerState state, const Geometry &g, double p)
{
    const bool on = state == PowerState::On;
    CircleStyle s;
    // Breathing widens the glow by 6 at most: in `on` from 91.45 to 97.45. A DiscProfile has to
    // span both ends to serve every frame.
    s.radius = (on ? 1.25 : 1.12) * g.A + 6 * p;
    s.opacity = on ? 0.15 * p + 0.55 : state == PowerState::Connecting ? 0.35 : 0.14 * p + 0.1;
    s.sigma = on ? 38 : 26;
    return s;
}

double tickAngle(int j)
{
    return (j * 6.0 - 90.0) * kPi / 180.0;
}

bool isLongTick(int j)
{
    return j % 5 == 0;
}

double tickInnerRadius(int j, const Geometry &g)
{
    return g.v - 6 - (isLongTick(j) ? 9 : 5);
}

double tickOuterRadius(const Geometry &g)
{
    return g.v - 6;
}

double tickOpacity(PowerState state, int j, double spin)
{
    if (state == PowerState::Connecting) {
        // d counts how many ticks j lies behind the moving head, wrapping at 60. With spin 0.5 the
        // head is at tick 30: tick 21 has d = 9 and opacity 0.5, while tick 31 has d = 59 and
        // falls to the floor.
        const double d = fmodPositive(spin * kTickCount - j, kTickCount);
        return std::max(kMinConnectingTick, 1.0 - d / 18.0);
    }
    const bool on = state == PowerState::On;
    if (isLongTick(j))
        return on ? 0.95 : 0.35;
    return on ? 0.45 : 0.14;
}

CircleStyle ring(PowerState state, const Geometry &g)
{
    return {g.ringRadius(), state == PowerState::On ? 0.5 : 0.16, 2, 0};
}

CircleStyle litRing(const Geometry &g)
{
    return {g.ringRadius(), 1, 3, 3};
}

double cometStart(double spin)
{
    return spin * 360 - kCometSweep;
}

double cometOpacityAt(double spin, double theta)
{
    // The start angle is often negative, hence the wrap. The arc covers only 216° of the turn, so
    // its head reaches 0.6, not 1: spin 0.25 starts at −126°, and θ = 90° gives 216 / 360.
    return fmodPositive(theta - cometStart(spin), 360) / 360;
}

double rippleEase(double r)
{
    static const QEasingCurve curve = rippleCurve();
    return curve.valueForProgress(std::clamp(r, 0.0, 1.0));
}

double rippleRadius(const Geometry &g, double r)
{
    return g.A + (g.v - g.A) * rippleEase(r);
}

CircleStyle ripple(const Geometry &g, double r)
{
    // Only the radius is eased; opacity and stroke follow r linearly. Halfway they are 0.45 and 4,
    // and at r = 1 the opacity is 0, so the ripple ends without a jump.
    return {rippleRadius(g, r), 0.9 * (1 - r), 6 * (1 - r) + 1, 5};
}

QPointF discGradientCentre(const Geometry &g)
{
    return g.c + QPointF(-0.3 * g.A, -0.4 * g.A);
}

QGradientStops discStops(PowerState state)
{
    if (state == PowerState::On)
        return {{0.0, QColor(0xFF, 0xF2, 0x7A)}, {0.55, QColor(0xFF, 0xD4, 0x00)}, {1.0, QColor(0xE0, 0xA8, 0x00)}};
    return {{0.0, QColor(0x2A, 0x2A, 0x2A)}, {1.0, QColor(0x0C, 0x0C, 0x0C)}};
}

double discEdgeStroke(PowerState state)
{
    return state == PowerState::On ? 2 : 1.6;
}

QColor discEdgeColour(PowerState state, double p)
{
    if (state == PowerState::On)
        return withOpacity(Qt::white, 0.6);
    return withOpacity(stateColour(state), state == PowerState::Connecting ? 0.8 : 0.25 * p + 0.35);
}

Oval glossOval(const Geometry &g)
{
    return {g.c + QPointF(0, -0.55 * g.A), 0.9 * g.A, 1.5 * g.A};
}

double glossOpacity(PowerState state)
{
    return state == PowerState::On ? 0.5 : 0.1;
}

bool hasGlyphGlow(PowerState state)
{
    return state != PowerState::On;
}

CircleStyle glyphGlow(const Geometry &g)
{
    return {g.glyphRadius(), 0.25, 0, 14};
}

double glyphArcStart()
{
    // The gap of 1.1 rad (about 63°) is centred on the top: the arc starts near −58.5° and ends
    // near 238.5°, as far left of the top as it began right of it.
    return -90 + 0.55 * 180 / kPi;
}

double glyphArcSweep()
{
    return 360 - 1.1 * 180 / kPi;
}

QColor glyphColour(PowerState state, double p)
{
    if (state == PowerState::On)
        return Qt::black;
    return withOpacity(stateColour(state), state == PowerState::Connecting ? 1.0 : 0.3 * p + 0.7);
}

CircleStyle focusRing(const Geometry &g)
{
    // The ticks end at v − 6 (v − 5 with their round caps): 1.5 wide at v − 3.
    return {g.v - 3, 0.55, 1.5, 0};
}

double blurredDisc(double R, double sigma, double rho)
{
    if (R <= 0)
        return 0;
    rho = std::abs(rho);
    // A sharp disc is handled apart because the integral divides by sigma².
    if (sigma <= 0)
        return rho <= R ? 1 : 0;
    // ∫₀ᴿ s/σ² · exp(−(ρ² + s²)/2σ²) · I0(ρs/σ²) ds, with exp(−(ρ−s)²/2σ²)·e^−x·I0(x) for
    // the two factors so that nothing overflows; composite Simpson over [0, R].
    const double s2 = sigma * sigma;
    auto f = [&](double s) {
        const double d = rho - s;
        return s / s2 * std::exp(-d * d / (2 * s2)) * besselI0Scaled(rho * s / s2);
    };
    // About six intervals per sigma, at least 16, then rounded up to even because Simpson's rule
    // works on pairs: R = 95 with sigma 10 gives 57, then 58.
    int n = std::max(16, int(std::ceil(6 * R / sigma)));
    n += n % 2;
    const double h = R / n;
    double sum = f(0) + f(R);
    for (int i = 1; i < n; ++i)
        sum += f(i * h) * (i % 2 ? 4 : 2);
    return std::clamp(sum * h / 3, 0.0, 1.0);
}

double blurredBand(double inner, double outer, double sigma, double rho)
{
    if (outer <= inner)
        return 0;
    if (sigma <= 0)
        return rho >= inner && rho <= outer ? 1 : 0;
    // A band that is thin against sigma never reaches full colour: stroke 3 with sigma 3 peaks at
    // about 0.38 in its middle.
    const double k = 1 / (sigma * std::sqrt(2.0));
    return std::clamp(0.5 * (std::erf((rho - inner) * k) - std::erf((rho - outer) * k)), 0.0, 1.0);
}

double blurReach(const CircleStyle &style)
{
    return style.radius + style.stroke / 2 + 3.5 * style.sigma;
}

DiscProfile::DiscProfile(double R0, double R1, double sigma)
    : m_R0(R0)
    , m_R1(R1)
    , m_sigma(sigma)
    , m_from(std::max(0.0, R0 - 3.5 * sigma))
    , m_step(std::max(0.25, sigma / 16))
{
    // The two extra samples give interpolation a right-hand neighbour up to the reach. For the
    // `on` glow, m_from is 0 and the step 2.375, so 230.45 / 2.375 rounds up to 98 and each row
    // holds 100 samples.
    const int count = int(std::ceil((R1 + 3.5 * sigma - m_from) / m_step)) + 2;
    m_row0.reserve(size_t(count));
    m_row1.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        m_row0.push_back(float(blurredDisc(R0, sigma, m_from + i * m_step)));
        m_row1.push_back(float(blurredDisc(R1, sigma, m_from + i * m_step)));
    }
}

bool DiscProfile::covers(double R, double sigma) const
{
    // Sigma must match exactly since both rows were blurred with it; the radius gets a tiny
    // tolerance for rounding at the ends. A default-built table covers nothing.
    return !m_row0.empty() && sigma == m_sigma && R >= m_R0 - 1e-9 && R <= m_R1 + 1e-9;
}

double DiscProfile::sample(const std::vector<float> &row, double rho) const
{
    const double x = std::max(0.0, rho - m_from) / m_step;
    const auto i = size_t(x);
    // Past the last pair of samples the blur has faded out, so the value is 0.
    if (i + 1 >= row.size())
        return 0;
    const double f = x - double(i);
    return row[i] + (row[i + 1] - row[i]) * f;
}

double DiscProfile::operator()(double R, double rho) const
{
    // Call covers() first: a radius outside the two rows would be extrapolated. Equal radii use
    // the first row alone, which avoids dividing by zero.
    const double w = m_R1 > m_R0 ? (R - m_R0) / (m_R1 - m_R0) : 0;
    return sample(m_row0, rho) * (1 - w) + sample(m_row1, rho) * w;
}

QGradientStops blurredStops(const CircleStyle &style, const QColor &colour, const DiscProfile *table, double canvasHalf)
{
    // Given the canvas's half side, the blur fades out on its inscribed circle rather than
    // being cut square by the canvas.
    auto edge = [&](double rho) { return canvasHalf > 0 ? softEdge(rho, canvasHalf, 0.18 * canvasHalf) : 1.0; };
    const double reach = blurReach(style);
    QGradientStops stops;
    if (reach <= 0)
        return stops;
    const bool filled = style.stroke <= 0;
    const double inner = filled ? 0 : style.radius - style.stroke / 2;
    const double outer = filled ? style.radius : style.radius + style.stroke / 2;
    const bool tabled = filled && table && table->covers(style.radius, style.sigma);
    auto profile = [&](double rho) {
        if (tabled)
            return (*table)(style.radius, rho);
        return filled ? blurredDisc(style.radius, style.sigma, rho) : blurredBand(inner, outer, style.sigma, rho);
    };
    // Where the profile changes: from 3.5·sigma inside the inner edge (a disc: its centre
    // is flat enough to take from there) to the reach; linear in between 28 stops.
    const double from = std::max(0.0, (filled ? outer : inner) - 3.5 * style.sigma);
    constexpr int kSteps = 28;
    // When the profile starts away from the centre, this stop fixes the colour inside it: the
    // disc's central value, or transparent for a band.
    if (from > 0)
        stops.append({0.0, withOpacity(colour, filled ? style.opacity * profile(0) * edge(0) : 0)});
    for (int i = 0; i <= kSteps; ++i) {
        const double rho = from + (reach - from) * i / kSteps;
        // The last stop is forced to 0 because a gradient with Qt's default pad spread continues
        // its final colour beyond the radius.
        const double value = i == kSteps ? 0 : style.opacity * profile(rho) * edge(rho);
        stops.append({std::clamp(rho / reach, 0.0, 1.0), withOpacity(colour, value)});
    }
    return stops;
}

QEasingCurve cubicBezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

QEasingCurve breathingCurve()
{
    return cubicBezier(0.42, 0, 0.58, 1);
}

QEasingCurve rippleCurve()
{
    return cubicBezier(0, 0, 0.58, 1);
}

QEasingCurve pressCurve()
{
    // The second control point lies above 1, so the curve overshoots its target before settling;
    // values past the end are expected.
    return cubicBezier(0.175, 0.885, 0.32, 1.275);
}

double breathingForPhase(double u)
{
    static const QEasingCurve curve = breathingCurve();
    u = fmodPositive(u, 1);
    // Folds the phase into a triangle: u = 0.25 and u = 0.75 both give x = 0.5, and u = 0 and u =
    // 1 meet at 0, so the cycle repeats without a jump.
    const double x = u < 0.5 ? 2 * u : 2 - 2 * u;
    return curve.valueForProgress(x);
}

} // namespace velmora::ui::dial
