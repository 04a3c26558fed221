#pragma once

// The arithmetic of the connect button's dial: for a
// state, the animation values and the canvas side, what each layer's radius, opacity, stroke
// and blur are. No painting here; connectbutton.cpp draws with these numbers.

#include "core/enums.h"

#include <QColor>
#include <QEasingCurve>
#include <QGradientStops>
#include <QPointF>

#include <vector>

namespace velmora::ui::dial {

inline constexpr QRgb kAccent = 0xFFFFD400;     // the theme's accent
inline constexpr QRgb kErrorColour = 0xFFFF5A5A; // the state colour in `error`
inline constexpr int kTickCount = 60;
inline constexpr double kDesignSide = 236;

// #FF5A5A in `error`, the accent otherwise.
QColor stateColour(PowerState state);
// `colour` with its alpha set to `opacity` (clamped to 0…1).
QColor withOpacity(QColor colour, double opacity);

// The canvas of side S: centre c = (S/2, S/2), v = S/2, disc radius A = 0.62·v.
struct Geometry {
    double side = 0;
    double v = 0;
    double A = 0;
    QPointF c;
    static Geometry forSide(double side);
    double ringRadius() const { return 0.8 * v; }
    double glyphRadius() const { return 0.36 * A; }
    double glyphStroke() const { return 0.11 * A; }
};

// A filled circle or a stroked circle, blurred with a Gaussian of `sigma` (0: sharp).
struct CircleStyle {
    double radius = 0;
    double opacity = 0;
    double stroke = 0; // 0: filled
    double sigma = 0;
};

// Layer 1: the glow behind everything, for breathing value p.
CircleStyle glow(PowerState state, const Geometry &g, double p);

// Layer 2: tick j (0 at the top, clockwise), its angle in radians clockwise from three
// o'clock (screen coordinates), its inner and outer radii and its opacity.
double tickAngle(int j);
bool isLongTick(int j);
double tickInnerRadius(int j, const Geometry &g);
double tickOuterRadius(const Geometry &g);
inline constexpr double kTickStroke = 2;
inline constexpr double kMinConnectingTick = 0.12;
double tickOpacity(PowerState state, int j, double spin);

// Layer 3 and 4b: the ring, and the lit ring in `on`.
CircleStyle ring(PowerState state, const Geometry &g);
CircleStyle litRing(const Geometry &g);

// Layer 4a: the comet in `connecting`, angles in degrees clockwise from three o'clock.
inline constexpr double kCometSweep = 216;         // 1.2π
inline constexpr double kCometStroke = 5;
inline constexpr double kHeadSweep = 0.15 * 180 / 3.14159265358979323846; // 0.15 radian
inline constexpr double kHeadStroke = 7;
inline constexpr double kHeadSigma = 4;
double cometStart(double spin); // spin·360 − 216; the head ends at spin·360
// The comet's sweep gradient: opacity at the clockwise angle θ (degrees), 0 at the
// arc's start growing linearly to 1 one turn later.
double cometOpacityAt(double spin, double theta);

// Layer 5: the ripple for r in 0…1 (nothing to draw at r = 0).
double rippleEase(double r);                         // cubic Bézier 0, 0, 0.58, 1
double rippleRadius(const Geometry &g, double r);    // A + (v − A)·e(r)
CircleStyle ripple(const Geometry &g, double r);

// Layer 6: the disc's radial gradient: centre 0.3·A left and 0.4·A above c, radius A.
QPointF discGradientCentre(const Geometry &g);
QGradientStops discStops(PowerState state);

// Layer 7: the disc's edge (a stroked circle of radius A) and its colour.
double discEdgeStroke(PowerState state);
QColor discEdgeColour(PowerState state, double p);

// Layer 8: the gloss oval (clipped to the disc) and the opacity of white at its top.
struct Oval {
    QPointF centre;
    double width = 0;
    double height = 0;
};
Oval glossOval(const Geometry &g);
double glossOpacity(PowerState state);

// Layer 9: the glyph glow (not in `on`): a filled circle of radius 0.36·A.
bool hasGlyphGlow(PowerState state);
CircleStyle glyphGlow(const Geometry &g);

// Layer 10: the power glyph: an arc (degrees clockwise from three o'clock) and a stem.
double glyphArcStart();  // −90° + 0.55 rad
double glyphArcSweep();  // 360° − 1.1 rad
QColor glyphColour(PowerState state, double p);

// Extra, not in the table: the focus ring drawn while the control has keyboard focus, a
// thin circle just outside the ticks; and the hover boost of the glow's opacity.
CircleStyle focusRing(const Geometry &g);
inline constexpr double kHoverGlowBoost = 0.08;

// Blurred shapes as radial profiles, the fraction of full colour at distance rho from the
// centre after a Gaussian blur of `sigma`:
// a filled disc of radius R (exact for a disc: 2-D convolution, integrated numerically);
double blurredDisc(double R, double sigma, double rho);
// a band between the radii `inner` and `outer` (a stroked circle; the 1-D profile, the
// difference of erf at the two edges, which holds while the radius is large against sigma).
double blurredBand(double inner, double outer, double sigma, double rho);
// How far a blurred shape reaches: its outer edge plus 3.5·sigma.
double blurReach(const CircleStyle &style);

// blurredDisc for one sigma and radii from R0 to R1, sampled once (every sigma/16 of rho)
// so that a frame's glow, whose radius breathes between the two, costs only look-ups:
// linear in rho between samples and in R between the two rows (error below 2·10⁻³,
// under half a step of 8-bit alpha).
class DiscProfile {
public:
    DiscProfile() = default;
    DiscProfile(double R0, double R1, double sigma);
    bool covers(double R, double sigma) const;
    double operator()(double R, double rho) const;

private:
    double sample(const std::vector<float> &row, double rho) const;
    double m_R0 = 0;
    double m_R1 = 0;
    double m_sigma = 0;
    double m_from = 0; // rho of the first sample; inside it the value of the first
    double m_step = 1;
    std::vector<float> m_row0;
    std::vector<float> m_row1;
};

// Radial-gradient stops (gradient radius blurReach(style)) that draw `style` blurred; a
// filled circle takes its profile from `table` when that covers it.
QGradientStops blurredStops(const CircleStyle &style, const QColor &colour, const DiscProfile *table = nullptr,
                            double canvasHalf = 0);

// The cubic Bézier easing curves (through QEasingCurve::BezierSpline).
QEasingCurve cubicBezier(double x1, double y1, double x2, double y2);
QEasingCurve breathingCurve(); // 0.42, 0, 0.58, 1
QEasingCurve rippleCurve();    // 0, 0, 0.58, 1
QEasingCurve pressCurve();     // 0.175, 0.885, 0.32, 1.275
// The breathing value for the phase u in 0…1 of one forth-and-back cycle (4.8 s): the
// first half runs 0→1, the second 1→0, each through breathingCurve().
double breathingForPhase(double u);

} // namespace velmora::ui::dial
