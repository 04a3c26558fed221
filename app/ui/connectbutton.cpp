/*
 * Draws a round power button and handles its input and motion. Mouse and keyboard handlers end in
 * tap(), which only emits tapped(); the state changes through setPowerState() alone. Looping
 * animations feed the phases of breathing and spin, a third one the ripple, and syncAnimations()
 * decides what may run whenever the state, the visibility, the window or the motion setting
 * changes. paint() then builds the frame from back to front, taking still layers from cacheFor()
 * and drawing the moving ones with the current phases.
 */
#include "ui/connectbutton.h"

#include "ui/blur.h"
#include "ui/dialstyle.h"

#include <QConicalGradient>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMetaType>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace velmora::ui {

namespace {

constexpr int kBreathCycleMs = 2 * 2400; // forth and back
constexpr int kSpinMs = 1300;
constexpr int kRippleMs = 650;
constexpr int kPressMs = 130;
constexpr double kPressedScale = 0.94;

// Returns the stroke's outline as a shape to be filled, so it can be kept in the cache and filled
// with a colour or a gradient without a pen.
QPainterPath strokeOf(const QPainterPath &path, double width, Qt::PenCapStyle cap = Qt::FlatCap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

QPainterPath circlePath(QPointF centre, double radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// An arc on the circle of `radius` around `centre`, from the clockwise angle `start`
// (degrees from three o'clock, screen coordinates) sweeping `sweep` degrees clockwise.
// Qt's arcs count counter-clockwise, hence the signs.
QPainterPath clockwiseArc(QPointF centre, double radius, double start, double sweep)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(box, -start);
    path.arcTo(box, -start, -sweep);
    return path;
}

// A blurred circle (filled or stroked) as a radial gradient following its blurred profile,
// limited to `bounds`.
void fillBlurred(QPainter *painter, QPointF centre, const dial::CircleStyle &style, const QColor &colour, const QRectF &bounds,
                 const dial::DiscProfile *table = nullptr, double canvasHalf = 0)
{
    if (style.opacity <= 0)
        return;
    const double reach = dial::blurReach(style);
    QRadialGradient gradient(centre, reach);
    gradient.setStops(dial::blurredStops(style, colour, table, canvasHalf));
    // Only the filled box is cut to the bounds. The gradient keeps its centre and full reach, so
    // the cut does not shift or squeeze the profile.
    const QRectF box = QRectF(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach) & bounds;
    if (!box.isEmpty())
        painter->fillRect(box, gradient);
}

// A transparent layer covering `rect` (logical, its corner on a device pixel) at `scale`
// device pixels per logical pixel, drawn by `draw` in canvas coordinates.
template <typename Draw> QImage renderLayer(const QRectF &rect, double scale, Draw draw)
{
    // Rounded up so that a last partial pixel is still covered: 100.5 logical pixels at scale 1.5
    // are 150.75, hence 151 device pixels.
    QImage image(int(std::ceil(rect.width() * scale)), int(std::ceil(rect.height() * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Moves the layer's corner to the image's origin, so `draw` can use the same canvas
    // coordinates for every layer.
    painter.translate(-rect.topLeft());
    draw(painter);
    return image;
}

// The square of half-side `half` around `centre`, its corner moved out to a device pixel.
QRectF alignedSquare(QPointF centre, double half, double scale)
{
    // Left and top round down, right and bottom up. For centre 100, half-side 30.3 and scale 1.5,
    // the sides at 104.55 and 195.45 device pixels move to 104 and 196, a width of 92 whole
    // pixels.
    const double left = std::floor((centre.x() - half) * scale) / scale;
    const double top = std::floor((centre.y() - half) * scale) / scale;
    const double right = std::ceil((centre.x() + half) * scale) / scale;
    const double bottom = std::ceil((centre.y() + half) * scale) / scale;
    return QRectF(left, top, right - left, bottom - top);
}

} // namespace

// Everything that depends only on the state, the side and the device scale: drawn once
// into images (and paths) and only blitted (or filled) on every frame.
struct ConnectButton::Cache {
    bool valid = false;
    // Holds m_look, not m_state, so reconnecting uses the images of connecting.
    PowerState state = PowerState::Off;
    double side = 0;
    double scale = 0;
    dial::Geometry geometry;
    QColor colour;

    // Layers 2, 3 and 4b: the ticks (in `connecting` all at their minimum opacity; the
    // brighter ones are drawn over them each frame), the ring and the lit ring.
    QImage dial;
    // Layer 6, in `on` also 7, 8 and 10 (which then do not change either).
    QImage disc;
    // Also the place of `edge`, which is rendered over the same square.
    QPointF discOrigin;
    // When not `on`: layer 7 and layer 10 at full opacity (each frame draws them with the
    // breathing opacity), and layers 8 and 9 between them.
    QImage edge;
    // Gloss and glyph glow, drawn at full opacity in each frame since they do not breathe.
    QImage over;
    QPointF overOrigin;
    QImage glyph;
    QPointF glyphOrigin;
    // Layer 1's blurred-disc profile over the breathing radii.
    dial::DiscProfile glowProfile;
    // Layer 4a's head, blurred, with the head ending at angle 0 around (0, 0).
    QImage head;
    // Relative to the dial's centre, unlike the other origins, because the head is drawn after the
    // painter has moved there and turned.
    QPointF headOrigin;

    std::array<QPainterPath, dial::kTickCount> ticks; // outlines, for `connecting`
    QPainterPath cometTail;                            // outline around (0, 0), head at angle 0
    double cometGradientAngle = 0;                     // QConicalGradient's start for it
    QImage focusRing;                                  // drawn while keyboard focus is here
};

ConnectButton::ConnectButton(QQuickItem *parent)
    : SelfDrawnItem(parent)
    , m_cache(std::make_unique<Cache>())
{
    setImplicitSize(dial::kDesignSide, dial::kDesignSide);
    setRenderTarget(QQuickPaintedItem::Image); // works with every scene-graph backend
    setFillColor(Qt::transparent);
    setOpaquePainting(false);
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(true);

    // A linear ramp from 0 to 1 without end. The phase is copied into a member, so it outlasts a
    // stop, and breathing() shapes it into the actual breath.
    m_breathAnim = new QVariantAnimation(this);
    m_breathAnim->setStartValue(0.0);
    m_breathAnim->setEndValue(1.0);
    m_breathAnim->setDuration(kBreathCycleMs);
    m_breathAnim->setLoopCount(-1);
    connect(m_breathAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_breathPhase = value.toDouble();
        update();
    });

    m_spinAnim = new QVariantAnimation(this);
    m_spinAnim->setStartValue(0.0);
    m_spinAnim->setEndValue(1.0);
    m_spinAnim->setDuration(kSpinMs);
    m_spinAnim->setLoopCount(-1);
    connect(m_spinAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_spin = value.toDouble();
        update();
    });

    m_rippleAnim = new QVariantAnimation(this);
    m_rippleAnim->setStartValue(0.0);
    m_rippleAnim->setEndValue(1.0);
    m_rippleAnim->setDuration(kRippleMs);
    connect(m_rippleAnim, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // By now ripple() returns 0, so this last repaint clears the final ring from the picture.
    connect(m_rippleAnim, &QAbstractAnimation::finished, this, [this] { update(); });

    // The scale is a transform of the drawn texture: nothing to repaint.
    m_pressAnim = new QVariantAnimation(this);
    m_pressAnim->setDuration(kPressMs);
    m_pressAnim->setEasingCurve(dial::pressCurve());
    connect(m_pressAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { setScale(value.toDouble()); });

    // Created with a parent already in a window: itemChange did not reach this class then.
    watchWindow(window());
    // Without a visible window this starts nothing; itemChange() and the window's own signal call
    // it again later.
    syncAnimations();
}

ConnectButton::~ConnectButton()
{
    // The animations are children, deleted by the base class only after this class's members are
    // gone. Cutting the connections before stop() keeps the lambdas from running on a button that
    // is being destroyed.
    for (QVariantAnimation *animation : {m_breathAnim, m_spinAnim, m_rippleAnim, m_pressAnim}) {
        animation->disconnect(this);
        animation->stop();
    }
}

PowerState ConnectButton::powerState() const
{
    return m_state;
}

void ConnectButton::setPowerState(PowerState state)
{
    if (state == m_state)
        return;
    m_state = state;
    // Reconnecting is drawn as connecting; only its name differs ("Disconnect").
    m_look = state == PowerState::Reconnecting ? PowerState::Connecting : state;
    // Needs the new m_look, which decides whether the comet spins. The cached layers need no call
    // here: cacheFor() notices the new look on the next paint.
    syncAnimations();
    if (state == PowerState::On && !m_reducedMotion) {
        startRipple();
    }
    update();
    Q_EMIT powerStateChanged();
}

bool ConnectButton::reducedMotion() const
{
    return m_reducedMotion;
}

void ConnectButton::setReducedMotion(bool reduced)
{
    if (reduced == m_reducedMotion)
        return;
    m_reducedMotion = reduced;
    syncAnimations();
    update();
    Q_EMIT reducedMotionChanged();
}

QString ConnectButton::accessibleName() const
{
    return powerAccessibleName(m_state);
}

bool ConnectButton::isPressed() const
{
    return m_pressed;
}

bool ConnectButton::isHovered() const
{
    return m_hovered;
}

void ConnectButton::tap()
{
    // The ripple starts before the signal, so a listener that sets the state to On at once simply
    // restarts it.
    if (!m_reducedMotion)
        startRipple();
    Q_EMIT tapped();
}

double ConnectButton::breathing() const
{
    // Without motion the breath rests at its middle value, whatever phase the stopped animation
    // left behind.
    return m_reducedMotion ? 0.5 : dial::breathingForPhase(m_breathPhase);
}

double ConnectButton::spin() const
{
    return m_spin;
}

double ConnectButton::ripple() const
{
    // A finished animation still holds its end value of 1; returning 0 outside a run makes paint()
    // skip the ripple.
    return isRippling() ? m_rippleAnim->currentValue().toDouble() : 0.0;
}

bool ConnectButton::isAnimating() const
{
    return isBreathing() || isSpinning() || isRippling() || m_pressAnim->state() == QAbstractAnimation::Running;
}

bool ConnectButton::isBreathing() const
{
    return m_breathAnim->state() == QAbstractAnimation::Running;
}

bool ConnectButton::isSpinning() const
{
    return m_spinAnim->state() == QAbstractAnimation::Running;
}

bool ConnectButton::isRippling() const
{
    return m_rippleAnim->state() == QAbstractAnimation::Running;
}

bool ConnectButton::hitsDial(QPointF point) const
{
    // The dial is the largest circle that fits, centred like the drawing. In an item of 200×200
    // the point (170, 170) hits, as 70² + 70² = 9800 is within 100² = 10000, while (171, 171)
    // gives 10082 and misses. An item without size is not hit at all.
    const double radius = std::min(width(), height()) / 2;
    const QPointF d = point - QPointF(width() / 2, height() / 2);
    return radius > 0 && d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

bool ConnectButton::isLive() const
{
    const QQuickWindow *w = window();
    // Both are needed: an item can count as visible in a window that is itself hidden.
    return isVisible() && w && w->isVisible();
}

// Runs what the state needs while on screen and motion is allowed; stops the rest. A
// stopped breathing or spin keeps its phase and goes on from there when it runs again.
void ConnectButton::syncAnimations()
{
    const bool motion = isLive() && !m_reducedMotion;
    auto resume = [](QVariantAnimation *animation, double phase) {
        if (animation->state() == QAbstractAnimation::Running)
            return;
        // start() begins from time 0, so the phase is applied after it: 0.25 of the 1300 ms spin
        // becomes 325 ms. `phase` is a copy on purpose, since starting can report 0 and overwrite
        // the member it came from.
        animation->start();
        animation->setCurrentTime(int(phase * animation->duration()));
    };
    if (motion)
        resume(m_breathAnim, m_breathPhase);
    else
        m_breathAnim->stop();
    if (motion && m_look == PowerState::Connecting)
        resume(m_spinAnim, m_spin);
    else
        m_spinAnim->stop();
    // A stopped ripple is not taken up again. A press animation stopped halfway would leave the
    // button between two sizes, so the scale jumps to the end it was heading for.
    if (!motion) {
        m_rippleAnim->stop();
        if (m_pressAnim->state() == QAbstractAnimation::Running) {
            m_pressAnim->stop();
            setScale(m_pressed ? kPressedScale : 1.0);
        }
    }
}

void ConnectButton::startRipple()
{
    if (m_reducedMotion || !isLive())
        return;
    // start() does nothing on a running animation, so without the stop a second tap within 650 ms
    // would not begin a new ripple.
    m_rippleAnim->stop();
    m_rippleAnim->start();
}

void ConnectButton::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    // Any release, whatever caused it, also forgets the Space key, so the key's own release later
    // on does not tap.
    if (!pressed)
        m_keyPressed = false;
    animateScale(pressed ? kPressedScale : 1.0);
    Q_EMIT pressedChanged();
}

void ConnectButton::animateScale(double target)
{
    m_pressAnim->stop();
    if (m_reducedMotion || !isLive()) {
        setScale(target);
        return;
    }
    // Starts from the present scale: a button released while still shrinking at 0.96 grows from
    // there instead of jumping to 0.94 first.
    m_pressAnim->setStartValue(scale());
    m_pressAnim->setEndValue(target);
    m_pressAnim->start();
}

// Called for each pointer move, but repaints and signals only on a change. The hand cursor follows
// the round dial, not the square item.
void ConnectButton::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
#if QT_CONFIG(cursor)
    if (hovered)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
#endif
    update();
    Q_EMIT hoveredChanged();
}

// The window's showing and hiding start and stop the animations too.
void ConnectButton::watchWindow(QQuickWindow *window)
{
    // At most one window is watched. The old connection goes first, so a window the button has
    // left no longer drives it; a null window leaves no connection.
    disconnect(m_windowVisible);
    if (window)
        m_windowVisible = connect(window, &QWindow::visibleChanged, this, [this] { syncAnimations(); });
}

void ConnectButton::itemChange(ItemChange change, const ItemChangeData &value)
{
    SelfDrawnItem::itemChange(change, value);
    switch (change) {
    case ItemSceneChange:
        watchWindow(value.window);
        syncAnimations();
        break;
    case ItemVisibleHasChanged:
        // A hidden button would not see the release, so the press ends here, without a tap.
        if (!value.boolValue)
            setPressed(false);
        syncAnimations();
        break;
    case ItemActiveFocusHasChanged:
        // The release of Space will go to another item, so the key's press is given up without a
        // tap. A mouse press does not depend on focus and stays.
        if (!value.boolValue && m_keyPressed)
            setPressed(false);
        update();
        break;
    default:
        break;
    }
}

void ConnectButton::focusInEvent(QFocusEvent *event)
{
    SelfDrawnItem::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Only focus that came by keyboard shows the ring; a click or a focus set by code does not.
    const bool visual = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    if (visual != m_visualFocus) {
        m_visualFocus = visual;
        update();
        Q_EMIT visualFocusChanged();
    }
}

void ConnectButton::focusOutEvent(QFocusEvent *event)
{
    SelfDrawnItem::focusOutEvent(event);
    if (m_visualFocus) {
        m_visualFocus = false;
        update();
        Q_EMIT visualFocusChanged();
    }
}

void ConnectButton::mousePressEvent(QMouseEvent *event)
{
    // The corners of the square are not part of the dial. Ignoring a press there lets it go on to
    // whatever lies beneath.
    if (event->button() != Qt::LeftButton || !hitsDial(event->position())) {
        event->ignore();
        return;
    }
    setPressed(true);
    event->accept();
}

void ConnectButton::mouseMoveEvent(QMouseEvent *event)
{
    // Leaving the dial does not end the press: where the button is released decides whether it
    // counts.
    event->setAccepted(m_pressed);
}

void ConnectButton::mouseReleaseEvent(QMouseEvent *event)
{
    // While Space holds the dial down, letting go of the mouse must not end the key's press.
    if (event->button() != Qt::LeftButton || !m_pressed || m_keyPressed) {
        event->ignore();
        return;
    }
    // Released before the tap, so listeners of tapped() already find the button up. A release
    // outside the dial ends the press and does nothing else.
    setPressed(false);
    if (hitsDial(event->position()))
        tap();
    event->accept();
}

void ConnectButton::mouseUngrabEvent()
{
    // The press was taken over by another item and ends without a tap. After an ordinary release
    // m_pressed is already false and this changes nothing.
    if (!m_keyPressed)
        setPressed(false);
}

void ConnectButton::touchUngrabEvent()
{
    if (!m_keyPressed)
        setPressed(false);
}

void ConnectButton::hoverEnterEvent(QHoverEvent *event)
{
    setHovered(hitsDial(event->position()));
}

void ConnectButton::hoverMoveEvent(QHoverEvent *event)
{
    // The pointer can enter the square at a corner and reach the circle only later, so each move
    // is tested anew.
    setHovered(hitsDial(event->position()));
}

void ConnectButton::hoverLeaveEvent(QHoverEvent *)
{
    setHovered(false);
}

void ConnectButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        // Space works like the mouse button: down presses, up taps. Repeats of a held key are
        // passed over, as is Space during a mouse press.
        if (!event->isAutoRepeat() && !m_pressed) {
            setPressed(true);
            m_keyPressed = true;
        }
        break;
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // Enter taps at once on the way down, without the pressed look; holding it taps only once.
        if (!event->isAutoRepeat())
            tap();
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}

void ConnectButton::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space) {
        event->ignore();
        return;
    }
    // m_keyPressed is false when the press was cancelled in between, by lost focus or by hiding;
    // the release is then accepted but does not tap.
    if (!event->isAutoRepeat() && m_keyPressed) {
        setPressed(false);
        tap();
    }
    event->accept();
}

const ConnectButton::Cache &ConnectButton::cacheFor(double side, double scale)
{
    Cache &cache = *m_cache;
    // Exact comparison suits the doubles here, as an unchanged size and scale compute to the same
    // values each time. A new look, size or device scale redraws every layer.
    if (cache.valid && cache.state == m_look && cache.side == side && cache.scale == scale)
        return cache;

    // Starting from an empty cache drops layers the new look does not use, such as the comet's.
    cache = Cache();
    cache.valid = true;
    cache.state = m_look;
    cache.side = side;
    cache.scale = scale;
    const dial::Geometry g = dial::Geometry::forSide(side);
    cache.geometry = g;
    const QColor colour = dial::stateColour(m_look);
    cache.colour = colour;
    const bool on = m_look == PowerState::On;
    const bool connecting = m_look == PowerState::Connecting;
    const QRectF canvas(0, 0, side, side);

    for (int j = 0; j < dial::kTickCount; ++j) {
        const double a = dial::tickAngle(j);
        const QPointF dir(std::cos(a), std::sin(a));
        QPainterPath line;
        line.moveTo(g.c + dir * dial::tickInnerRadius(j, g));
        line.lineTo(g.c + dir * dial::tickOuterRadius(g));
        cache.ticks[size_t(j)] = strokeOf(line, dial::kTickStroke, Qt::RoundCap);
    }

    cache.dial = renderLayer(canvas, scale, [&](QPainter &p) {
        for (int j = 0; j < dial::kTickCount; ++j) {
            const double opacity = connecting ? dial::kMinConnectingTick : dial::tickOpacity(m_look, j, 0);
            p.fillPath(cache.ticks[size_t(j)], dial::withOpacity(colour, opacity));
        }
        const dial::CircleStyle ring = dial::ring(m_look, g);
        p.fillPath(strokeOf(circlePath(g.c, ring.radius), ring.stroke), dial::withOpacity(colour, ring.opacity));
        if (on)
            fillBlurred(&p, g.c, dial::litRing(g), colour, canvas);
    });

    // Two units beyond the rim leave room for the outer half of the edge stroke, which is centred
    // on the rim.
    const double discHalf = g.A + 2;
    const QRectF discRect = alignedSquare(g.c, discHalf, scale);
    const dial::Oval oval = dial::glossOval(g);
    QPainterPath glossPath;
    glossPath.addEllipse(oval.centre, oval.width / 2, oval.height / 2);
    // Cut to the disc, so the gloss cannot spill over its rim.
    glossPath = glossPath.intersected(circlePath(g.c, g.A));
    auto drawGloss = [&](QPainter &p) {
        QLinearGradient gradient(oval.centre.x(), oval.centre.y() - oval.height / 2, oval.centre.x(), oval.centre.y() + oval.height / 2);
        gradient.setColorAt(0, dial::withOpacity(Qt::white, dial::glossOpacity(m_look)));
        gradient.setColorAt(1, dial::withOpacity(Qt::white, 0));
        p.fillPath(glossPath, gradient);
    };

    const QPainterPath edge = strokeOf(circlePath(g.c, g.A), dial::discEdgeStroke(m_look));
    QPainterPath glyphLine = clockwiseArc(g.c, g.glyphRadius(), dial::glyphArcStart(), dial::glyphArcSweep());
    // moveTo() begins a separate line, so the bar is not joined to the arc. Up is negative here:
    // with a glyph radius of 20 the bar runs from 23.6 to 3 above the centre.
    glyphLine.moveTo(g.c + QPointF(0, -1.18 * g.glyphRadius()));
    glyphLine.lineTo(g.c + QPointF(0, -0.15 * g.glyphRadius()));
    const QPainterPath glyph = strokeOf(glyphLine, g.glyphStroke(), Qt::RoundCap);
    // The opaque colour of a layer whose opacity breathes.
    auto opaque = [](QColor c) {
        c.setAlpha(255);
        return c;
    };

    cache.disc = renderLayer(discRect, scale, [&](QPainter &p) {
        QRadialGradient gradient(dial::discGradientCentre(g), g.A);
        gradient.setStops(dial::discStops(m_look));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawEllipse(g.c, g.A, g.A);
        if (on) {
            p.fillPath(edge, dial::discEdgeColour(m_look, 0));
            drawGloss(p);
            p.fillPath(glyph, dial::glyphColour(m_look, 0));
        }
    });
    cache.discOrigin = discRect.topLeft();

    if (!on) {
        // Opaque because paint() applies the breathing alpha as painter opacity; the colour's own
        // alpha would otherwise count twice.
        cache.edge = renderLayer(discRect, scale, [&](QPainter &p) { p.fillPath(edge, opaque(dial::discEdgeColour(m_look, 0))); });
        // The bar's top is the farthest point from the centre, and one stroke width more holds its
        // round cap.
        const QRectF glyphRect = alignedSquare(g.c, 1.18 * g.glyphRadius() + g.glyphStroke(), scale);
        cache.glyph = renderLayer(glyphRect, scale, [&](QPainter &p) { p.fillPath(glyph, opaque(dial::glyphColour(m_look, 0))); });
        cache.glyphOrigin = glyphRect.topLeft();
        const dial::CircleStyle glow = dial::glyphGlow(g);
        // Covers the disc or the glow, whichever reaches farther. After the cut the corner is
        // either an aligned one or the canvas's own 0, so it stays on a device pixel.
        const QRectF overRect = alignedSquare(g.c, std::max(discHalf, dial::blurReach(glow)), scale) & canvas;
        cache.over = renderLayer(overRect, scale, [&](QPainter &p) {
            drawGloss(p);
            fillBlurred(&p, g.c, glow, colour, overRect);
        });
        cache.overOrigin = overRect.topLeft();
    }

    if (connecting) {
        const QPointF origin(0, 0);
        const double r = g.ringRadius();
        cache.cometTail = strokeOf(clockwiseArc(origin, r, -dial::kCometSweep, dial::kCometSweep), dial::kCometStroke, Qt::RoundCap);
        // The sweep gradient starts (transparent) just before the tail's round cap, so the
        // cap does not pick up the full colour of the turn's other end. Qt counts its angle
        // counter-clockwise and grows counter-clockwise: its stops run from full to clear.
        const double capDegrees = dial::kCometStroke / 2 / r * 180 / std::numbers::pi + 0.5;
        // Half the stroke width as an angle at the ring, plus half a degree to spare. A stroke of
        // 4 at radius 100 would give 0.02 radians, or 1.15 degrees, and 1.65 with the spare.
        cache.cometGradientAngle = dial::kCometSweep + capDegrees;

        const QPainterPath head = strokeOf(clockwiseArc(origin, r, -dial::kHeadSweep, dial::kHeadSweep), dial::kHeadStroke, Qt::RoundCap);
        // More than the three sigmas that blurImage() reaches, so the blur fades out before the
        // image ends.
        const double margin = 3.5 * dial::kHeadSigma + 1;
        const QRectF bounds = head.boundingRect().adjusted(-margin, -margin, margin, margin);
        // Rounding the corner down moves the whole box, and the extra 1 makes up for it: from -3.1
        // to 3.9 the corner becomes -4 and the width 7, which would end at 3; with 8 it ends at 4.
        const QRectF headRect(std::floor(bounds.left()), std::floor(bounds.top()), std::ceil(bounds.width()) + 1, std::ceil(bounds.height()) + 1);
        cache.head = renderLayer(headRect, scale, [&](QPainter &p) { p.fillPath(head, colour); });
        // blurImage() counts in image pixels, so the logical sigma is multiplied by the device
        // scale.
        blurImage(cache.head, dial::kHeadSigma * scale);
        cache.headOrigin = headRect.topLeft();
    }

    // Prepared for the glow's radii at both ends of a breath, so a frame can use this table for
    // whichever radius it needs.
    const dial::CircleStyle glow0 = dial::glow(m_look, g, 0);
    cache.glowProfile = dial::DiscProfile(glow0.radius, dial::glow(m_look, g, 1).radius, glow0.sigma);

    cache.focusRing = renderLayer(canvas, scale, [&](QPainter &p) {
        const dial::CircleStyle focus = dial::focusRing(g);
        p.fillPath(strokeOf(circlePath(g.c, focus.radius), focus.stroke), dial::withOpacity(colour, focus.opacity));
    });
    return cache;
}

void ConnectButton::paint(QPainter *painter)
{
    const double side = std::min(width(), height());
    if (side < 1)
        return;
    const QTransform device = painter->deviceTransform();
    // The length of the transformed horizontal unit, which stays right under rotation as well.
    double scale = std::hypot(device.m11(), device.m12());
    // Written as a negation so that NaN is caught too.
    if (!(scale > 0))
        scale = 1;
    // The canvas is centred; its corner on a device pixel keeps the cached layers' blits 1:1.
    const QPointF corner(std::round((width() - side) / 2 * scale) / scale, std::round((height() - side) / 2 * scale) / scale);

    const Cache &cache = cacheFor(side, scale);
    const dial::Geometry &g = cache.geometry;
    const QColor &colour = cache.colour;
    const QRectF canvas(0, 0, side, side);
    const double p = breathing();
    const double r = ripple();
    const bool on = m_look == PowerState::On;

    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->translate(corner);

    // 1. Glow; hovering makes it a little brighter.
    dial::CircleStyle glow = dial::glow(m_look, g, p);
    // Changes this frame's copy only; the cached layers do not depend on hovering.
    if (m_hovered)
        glow.opacity += dial::kHoverGlowBoost;
    fillBlurred(painter, g.c, glow, colour, canvas, &cache.glowProfile, g.v);

    // 2, 3, 4b.
    painter->drawImage(QPointF(0, 0), cache.dial);

    if (m_look == PowerState::Connecting) {
        // 2. The ticks brighter than the minimum already in the image: colour over the
        // same colour, opacity a over m adds up to m + a·(1 − m).
        for (int j = 0; j < dial::kTickCount; ++j) {
            const double opacity = dial::tickOpacity(m_look, j, m_spin);
            // Ticks at the minimum are already right in the image. With a minimum of 0.2, a tick
            // meant to have 0.6 is overlaid at 0.4 / 0.8 = 0.5, and 0.2 + 0.5 · 0.8 gives 0.6.
            if (opacity > dial::kMinConnectingTick + 1e-3)
                painter->fillPath(cache.ticks[size_t(j)], dial::withOpacity(colour, (opacity - dial::kMinConnectingTick) / (1 - dial::kMinConnectingTick)));
        }
        // 4a. The comet, turned to its place.
        painter->save();
        // The comet's shapes are built around (0, 0) with the head at angle 0, so moving to the
        // centre and turning by the phase is enough; nothing is rebuilt per frame.
        painter->translate(g.c);
        painter->rotate(m_spin * 360);
        QConicalGradient sweep(QPointF(0, 0), cache.cometGradientAngle);
        sweep.setColorAt(0, colour);
        sweep.setColorAt(1, dial::withOpacity(colour, 0));
        painter->fillPath(cache.cometTail, sweep);
        painter->drawImage(cache.headOrigin, cache.head);
        painter->restore();
    }

    // 5. Ripple.
    if (r > 0)
        fillBlurred(painter, g.c, dial::ripple(g, r), colour, canvas);

    // 6 (and 7, 8, 10 in `on`).
    painter->drawImage(cache.discOrigin, cache.disc);
    if (!on) {
        // setOpacity() replaces the former value, so it goes back to 1 for the layer in between,
        // which does not breathe, and again after the glyph for the focus ring.
        painter->setOpacity(dial::discEdgeColour(m_look, p).alphaF()); // 7
        painter->drawImage(cache.discOrigin, cache.edge);
        painter->setOpacity(1);
        painter->drawImage(cache.overOrigin, cache.over); // 8, 9
        painter->setOpacity(dial::glyphColour(m_look, p).alphaF()); // 10
        painter->drawImage(cache.glyphOrigin, cache.glyph);
        painter->setOpacity(1);
    }

    // Drawn last, so no other layer covers the ring.
    if (m_visualFocus)
        painter->drawImage(QPointF(0, 0), cache.focusRing);

    painter->restore();
}

} // namespace velmora::ui
