/*
 * Checks the power dial in two layers, first the pure style functions that turn state, spin and
 * breathing into numbers, then the ConnectButton item that paints and animates with them. The
 * style tests compare against closed formulas or a separately solved curve. The pixel tests paint
 * a button straight into an image with motion reduced, so the picture holds still and can be
 * sampled. The fixture tests put a live button in a shown window and drive it through its setters
 * and through synthetic mouse and key events. Most of the sizes tested come from one geometry with
 * side 236, and the painted images and items use the same side.
 */
#include "ui/connectbutton.h"
#include "ui/dialstyle.h"
#include "runtask.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velmora;
using namespace velmora::ui;
using velmora::test::waitUntil;

namespace {

// The cubic Bézier (0,0) (x1,y1) (x2,y2) (1,1) at x, solved by bisection: an independent
// check of the curves built with QEasingCurve.
double bezierAt(double x1, double y1, double x2, double y2, double x)
{
    // Bernstein form for one coordinate: the start point 0 contributes nothing and the end point 1
    // leaves the bare t³.
    auto at = [](double a, double b, double t) { return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t; };
    double lo = 0, hi = 1;
    // Bisection needs x(t) to be increasing, which holds while x1 and x2 lie in 0..1. Sixty
    // halvings leave an interval of 2^-60, far below the tolerances used here.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (at(x1, x2, mid) < x ? lo : hi) = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
}

// Half of 236 is 118, the centre coordinate in the pixel tests and the radius from which the tick
// lengths are subtracted.
const dial::Geometry g236 = dial::Geometry::forSide(236);

} // namespace

TEST(DialStyle, ConnectingTicksFollowTheSpinWithAFadingTrail)
{
    // d = ((spin·60 − j) mod 60): at spin 0 tick 0 (the top, −90°) is the brightest, the
    // ticks before it (59, 58, …) fade over 18 ticks, the one after it is already dim.
    const auto on = PowerState::Connecting;
    // Tick 59 at spin 0 gives d = (0 − 59) mod 60 = 1, hence 1 − 1/18. Tick 1 gives d = 59, so the
    // ramp is far below zero and the 0.12 floor takes over. Spin is not rounded to whole ticks:
    // half a tick of spin costs tick 0 half a step.
    EXPECT_DOUBLE_EQ(dial::tickOpacity(on, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(dial::tickOpacity(on, 59, 0), 1 - 1 / 18.0);
    EXPECT_DOUBLE_EQ(dial::tickOpacity(on, 45, 0), 1 - 15 / 18.0);
    EXPECT_DOUBLE_EQ(dial::tickOpacity(on, 44, 0), 0.12); // 1 − 16/18 < 0.12
    EXPECT_DOUBLE_EQ(dial::tickOpacity(on, 1, 0), 0.12);
    EXPECT_DOUBLE_EQ(dial::tickOpacity(on, 0, 0.5 / 60), 1 - 0.5 / 18);
    for (double spin : {0.0, 0.25, 0.5, 0.9, 0.999}) {
        int brightest = 0;
        for (int j = 0; j < 60; ++j) {
            EXPECT_GE(dial::tickOpacity(on, j, spin), 0.12);
            EXPECT_LE(dial::tickOpacity(on, j, spin), 1.0);
            // The strict comparison keeps the lowest index among equals, which matters little here
            // as only the dim ticks on the 0.12 floor tie.
            if (dial::tickOpacity(on, j, spin) > dial::tickOpacity(on, brightest, spin))
                brightest = j;
        }
        // Spin 0.999 is 59.94 ticks, so tick 59 leads with d = 0.94, while tick 0 is still at d =
        // 59.94 and dim.
        EXPECT_EQ(brightest, int(std::floor(spin * 60)) % 60) << spin;
        // The bright tick sits at spin·360° − 90°, a quarter turn behind the comet's head.
        EXPECT_NEAR(dial::tickAngle(brightest) * 180 / std::numbers::pi, std::floor(spin * 60) * 6 - 90, 1e-9);
    }
    // A quarter turn is 15 ticks, so tick 15 has d = 0 and tick 10 has d = 5.
    EXPECT_DOUBLE_EQ(dial::tickOpacity(on, 15, 0.25), 1.0);
    EXPECT_DOUBLE_EQ(dial::tickOpacity(on, 10, 0.25), 1 - 5 / 18.0);
}

TEST(DialStyle, IdleTicksAreLongOrShortByState)
{
    // Ticks 0, 5 and 45 would be 18, 13 and 33 steps behind a spin of 0.3, yet share one opacity:
    // outside Connecting the spin must not show.
    for (int j : {0, 5, 45}) {
        EXPECT_TRUE(dial::isLongTick(j));
        EXPECT_DOUBLE_EQ(dial::tickOpacity(PowerState::On, j, 0.3), 0.95);
        EXPECT_DOUBLE_EQ(dial::tickOpacity(PowerState::Off, j, 0.3), 0.35);
        EXPECT_DOUBLE_EQ(dial::tickOpacity(PowerState::Error, j, 0.3), 0.35);
        EXPECT_DOUBLE_EQ(dial::tickInnerRadius(j, g236), 118 - 15);
    }
    for (int j : {1, 4, 59}) {
        EXPECT_FALSE(dial::isLongTick(j));
        EXPECT_DOUBLE_EQ(dial::tickOpacity(PowerState::On, j, 0.3), 0.45);
        EXPECT_DOUBLE_EQ(dial::tickOpacity(PowerState::Off, j, 0.3), 0.14);
        EXPECT_DOUBLE_EQ(dial::tickInnerRadius(j, g236), 118 - 11);
    }
    // Both kinds end at radius 112, so a long tick runs from 103 (9 units) and a short one from
    // 107 (5 units).
    EXPECT_DOUBLE_EQ(dial::tickOuterRadius(g236), 112);
}

TEST(DialStyle, StateColourAndLayerStyles)
{
    EXPECT_EQ(dial::stateColour(PowerState::Error), QColor(0xFF, 0x5A, 0x5A));
    for (auto s : {PowerState::Off, PowerState::Connecting, PowerState::On})
        EXPECT_EQ(dial::stateColour(s), QColor(0xFF, 0xD4, 0x00));
    for (auto s : {PowerState::Off, PowerState::Connecting, PowerState::On, PowerState::Error}) {
        // QColor::rgb() reports full alpha, so these comparisons look at hue alone and leave the
        // varying opacity to the checks below.
        EXPECT_EQ(dial::glyphColour(s, 0.4).rgb() == QColor(Qt::black).rgb(), s == PowerState::On);
        EXPECT_EQ(dial::discEdgeColour(s, 0.4).rgb(), s == PowerState::On ? QColor(Qt::white).rgb() : dial::stateColour(s).rgb());
    }
    const double A = g236.A;
    EXPECT_DOUBLE_EQ(dial::glow(PowerState::On, g236, 1).radius, 1.25 * A + 6);
    EXPECT_DOUBLE_EQ(dial::glow(PowerState::On, g236, 1).opacity, 0.7);
    EXPECT_DOUBLE_EQ(dial::glow(PowerState::Off, g236, 0).radius, 1.12 * A);
    EXPECT_DOUBLE_EQ(dial::glow(PowerState::Error, g236, 1).opacity, 0.24);
    EXPECT_DOUBLE_EQ(dial::glow(PowerState::Connecting, g236, 1).opacity, 0.35);
    // QColor keeps alpha as a 16-bit integer, so 0.7 or 0.35 comes back slightly rounded and exact
    // equality would fail.
    EXPECT_NEAR(dial::glyphColour(PowerState::Off, 1).alphaF(), 1.0, 1e-3);
    EXPECT_NEAR(dial::glyphColour(PowerState::Off, 0).alphaF(), 0.7, 1e-3);
    EXPECT_NEAR(dial::discEdgeColour(PowerState::Error, 0).alphaF(), 0.35, 1e-3);
    EXPECT_NEAR(dial::discEdgeColour(PowerState::Connecting, 0).alphaF(), 0.8, 1e-3);
    // The comet's sweep gradient: clear at the arc's start, 60 % at the head (spin·360°).
    EXPECT_NEAR(dial::cometOpacityAt(0.3, 0.3 * 360), 0.6, 1e-9);
    // The arc spans 216°, so one degree past its start the opacity is 0.6 / 216 = 1/360.
    EXPECT_NEAR(dial::cometOpacityAt(0.3, dial::cometStart(0.3) + 1), 1 / 360.0, 1e-9);
}

TEST(DialStyle, RippleGrowsFromTheDiscToTheEdgeOnItsCurve)
{
    const double A = g236.A, v = g236.v;
    EXPECT_DOUBLE_EQ(dial::rippleRadius(g236, 0), A);
    EXPECT_NEAR(dial::rippleRadius(g236, 1), v, 1e-9);
    // At 0.5 this curve has reached about 0.68, so the ring has already covered two thirds of the
    // way from A to v. The tolerance is 0.2 % of that distance.
    for (double r : {0.1, 0.3, 0.5, 0.8})
        EXPECT_NEAR(dial::rippleRadius(g236, r), A + (v - A) * bezierAt(0, 0, 0.58, 1, r), 2e-3 * (v - A)) << r;
    EXPECT_GT(dial::rippleRadius(g236, 0.5), (A + v) / 2); // ease-out: fast first
    const dial::CircleStyle half = dial::ripple(g236, 0.5);
    EXPECT_DOUBLE_EQ(half.stroke, 4);
    EXPECT_DOUBLE_EQ(half.opacity, 0.45);
    EXPECT_DOUBLE_EQ(half.sigma, 5);
}

TEST(DialStyle, EasingCurvesAndBlurProfiles)
{
    const QEasingCurve breathing = dial::breathingCurve(), press = dial::pressCurve();
    for (double x : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        EXPECT_NEAR(breathing.valueForProgress(x), bezierAt(0.42, 0, 0.58, 1, x), 2e-3) << x;
        EXPECT_NEAR(press.valueForProgress(x), bezierAt(0.175, 0.885, 0.32, 1.275, x), 2e-3) << x;
    }
    EXPECT_GT(press.valueForProgress(0.7), 1.0); // the slight overshoot
    // One phase covers out and back: 0 to 0.5 rises along the curve and 0.5 to 1 retraces it.
    // Phase 0.25 is the middle of the rise, where the symmetric curve gives 0.5.
    EXPECT_NEAR(dial::breathingForPhase(0), 0, 1e-9);
    EXPECT_NEAR(dial::breathingForPhase(0.25), 0.5, 1e-3);
    EXPECT_NEAR(dial::breathingForPhase(0.5), 1, 1e-9);
    EXPECT_NEAR(dial::breathingForPhase(0.6), dial::breathingForPhase(0.4), 1e-9); // back the same way

    // A blurred disc's centre: 1 − exp(−R²/2σ²); half way at its edge for a large disc.
    for (auto [R, sigma] : {std::pair{26.3, 14.0}, std::pair{91.0, 38.0}, std::pair{3.5, 4.0}})
        EXPECT_NEAR(dial::blurredDisc(R, sigma, 0), 1 - std::exp(-R * R / (2 * sigma * sigma)), 1e-4) << R;
    // With R a hundred times sigma the edge is practically straight, so the blur there averages
    // equal parts of inside and outside.
    EXPECT_NEAR(dial::blurredDisc(500, 5, 500), 0.5, 0.01);
    EXPECT_LT(dial::blurredDisc(26.3, 14, 26.3 + 3.5 * 14), 0.01);
    // The table a frame's glow reads matches the integral.
    const dial::DiscProfile table(82, 88, 26);
    // The radii cover both ends of the table's range and a value between them; the distances run
    // from the centre to more than three sigma beyond the largest disc.
    for (double R : {82.0, 84.5, 88.0})
        for (double rho : {0.0, 40.0, 70.0, 85.0, 100.0, 130.0, 170.0})
            EXPECT_NEAR(table(R, rho), dial::blurredDisc(R, 26, rho), 2e-3) << R << " " << rho;
    // A blurred band's peak: erf(w / (2·σ·√2)).
    EXPECT_NEAR(dial::blurredBand(93, 96, 3, 94.5), std::erf(3 / (2 * 3 * std::sqrt(2.0))), 1e-9);
}

namespace {

// Calls paint directly, so no window or render pass is needed. Starting from transparent means the
// alpha read later comes from the button's own painting.
QImage paintOf(ConnectButton &button)
{
    QImage image(236, 236, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    button.paint(&painter);
    return image;
}

QImage render(PowerState state)
{
    ConnectButton button;
    button.setSize(QSizeF(236, 236));
    // Reduced motion goes on before the state is set, so turning to On starts no ripple and the
    // breathing stands at its fixed middle value.
    button.setReducedMotion(true);
    button.setPowerState(state);
    return paintOf(button);
}

bool yellowish(QRgb px)
{
    // Accepts the state yellow (255, 212, 0), as 212 > 178.5 and 0 < 106, and rejects the error
    // red (255, 90, 90), as 90 < 178.5. The alpha limit skips faint pixels whose colour says
    // little.
    return qAlpha(px) > 40 && qRed(px) > 100 && qGreen(px) > 0.7 * qRed(px) && qBlue(px) < 0.5 * qGreen(px);
}

} // namespace

TEST(ConnectButtonPixels, ErrorIsRedAndOnIsAYellowDisc)
{
    const QImage error = render(PowerState::Error);
    int red = 0;
    // ASSERT leaves the test at the first yellow pixel, instead of reporting up to 55,696 of them.
    for (int y = 0; y < error.height(); ++y)
        for (int x = 0; x < error.width(); ++x) {
            const QRgb px = error.pixel(x, y);
            ASSERT_FALSE(yellowish(px)) << x << "," << y << " " << std::hex << px;
            red += qAlpha(px) > 40 && qRed(px) > 120 && qGreen(px) < 0.6 * qRed(px);
        }
    EXPECT_GT(red, 1000);

    // Inside the disc, away from the glyph: yellow when on, dark when off.
    const QPoint inDisc(int(118 - 0.55 * g236.A), int(118 + 0.35 * g236.A));
    // The sample point is about 0.65 A from the centre, well within the disc.
    const QImage on = render(PowerState::On);
    EXPECT_TRUE(yellowish(on.pixel(inDisc))) << std::hex << on.pixel(inDisc);
    EXPECT_EQ(qAlpha(on.pixel(inDisc)), 255);
    EXPECT_TRUE(yellowish(on.pixel(int(118 - 0.3 * g236.A), int(118 - 0.75 * g236.A)))); // under the gloss
    EXPECT_EQ(on.pixel(118, 118 + int(0.36 * g236.A)), qRgb(0, 0, 0)); // the black glyph
    const QImage off = render(PowerState::Off);
    EXPECT_LT(qRed(off.pixel(inDisc)), 60);
    EXPECT_GT(qRed(off.pixel(118, 118 + int(0.36 * g236.A))), 200); // the lit glyph
}

TEST(ConnectButtonPixels, ConnectingDrawsTheCometWithItsHeadBright)
{
    const QImage off = render(PowerState::Off);
    const QImage connecting = render(PowerState::Connecting);
    int differ = 0;
    for (int y = 0; y < 236; ++y)
        for (int x = 0; x < 236; ++x)
            differ += off.pixel(x, y) != connecting.pixel(x, y);
    EXPECT_GT(differ, 2000);

    // spin 0: the head ends at three o'clock, the tail starts 216° before it (clockwise).
    auto alphaAt = [&](double degrees) {
        // Image y grows downwards, so positive degrees run clockwise from three o'clock, and the
        // sample is the pixel nearest the ring's radius.
        const double a = degrees * std::numbers::pi / 180, r = g236.ringRadius();
        return qAlpha(connecting.pixel(QPointF(118 + r * std::cos(a), 118 + r * std::sin(a)).toPoint()));
    };
    EXPECT_GT(alphaAt(-4), 215);             // the head
    EXPECT_GT(alphaAt(-4), alphaAt(-100) + 20);
    // By the gradient of 1/360 per degree, −100 lies 116° into the arc (about 0.32) and −195 only
    // 21° (about 0.06), so the gap of 20 in alpha leaves room for the ring and glow beneath.
    EXPECT_GT(alphaAt(-100), alphaAt(-195) + 20); // fading towards the tail
    EXPECT_LT(alphaAt(40), 150);             // past the head: only ring and glow
}

namespace {

class ConnectButtonItem : public ::testing::Test {
protected:
    QQuickWindow window;
    ConnectButton *button = nullptr;
    // Not the origin, so item and window coordinates differ and mouse positions must go through
    // at().
    const QPointF topLeft{30, 40};

    void SetUp() override
    {
        // Large enough to hold the whole button, which reaches x = 266 and y = 276.
        window.resize(300, 320);
        button = new ConnectButton(window.contentItem());
        button->setPosition(topLeft);
        button->setSize(QSizeF(236, 236));
        window.show();
        // The tests need a window that is really on screen; a failed ASSERT here keeps the test
        // body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Turns item coordinates into window ones, so at(4, 4) is (34, 44).
    QPoint at(double x, double y) const { return (topLeft + QPointF(x, y)).toPoint(); }
};

} // namespace

TEST_F(ConnectButtonItem, StateChangesRunTheRightAnimations)
{
    EXPECT_TRUE(button->isBreathing());
    EXPECT_FALSE(button->isSpinning());
    EXPECT_FALSE(button->isRippling());

    button->setPowerState(PowerState::Connecting);
    EXPECT_TRUE(button->isSpinning());
    EXPECT_TRUE(button->isBreathing());
    ASSERT_TRUE(waitUntil([&] { return button->spin() > 0.1; }));

    button->setPowerState(PowerState::On);
    EXPECT_FALSE(button->isSpinning());
    // Leaving Connecting freezes the spin where it is, whereas a finished ripple goes back to 0;
    // both are checked below.
    const double kept = button->spin();
    EXPECT_TRUE(button->isRippling()); // becoming `on` starts a ripple
    ASSERT_TRUE(waitUntil([&] { return button->ripple() > 0.2; }));
    ASSERT_TRUE(waitUntil([&] { return !button->isRippling(); }));
    EXPECT_EQ(button->ripple(), 0.0);
    EXPECT_EQ(button->spin(), kept);
    EXPECT_TRUE(button->isBreathing());

    // Reduced motion at run time stops everything; the breathing stands at 0.5.
    button->setPowerState(PowerState::Connecting);
    EXPECT_TRUE(button->isSpinning());
    button->setReducedMotion(true);
    EXPECT_FALSE(button->isAnimating());
    EXPECT_EQ(button->breathing(), 0.5);
    button->setPowerState(PowerState::On);
    EXPECT_FALSE(button->isAnimating()); // no ripple either
    // A state set while motion is reduced still counts: lifting the reduction starts the spin with
    // no further state change.
    button->setPowerState(PowerState::Connecting);
    EXPECT_FALSE(button->isSpinning());
    button->setReducedMotion(false);
    EXPECT_TRUE(button->isSpinning());
    EXPECT_TRUE(button->isBreathing());

    // Off screen nothing runs; back on screen what the state needs runs again.
    button->setVisible(false);
    // Hiding the item, hiding the window and taking the item out of the window each have to stop
    // the animations, and undoing each must restart them at once, as nothing here waits.
    EXPECT_FALSE(button->isAnimating());
    button->setVisible(true);
    EXPECT_TRUE(button->isSpinning());
    window.hide();
    EXPECT_FALSE(button->isAnimating());
    window.show();
    EXPECT_TRUE(button->isBreathing());
    button->setParentItem(nullptr);
    EXPECT_FALSE(button->isAnimating());
    button->setParentItem(window.contentItem());
    EXPECT_TRUE(button->isSpinning());
    button->setPowerState(PowerState::Error);
    EXPECT_FALSE(button->isSpinning());
    EXPECT_TRUE(button->isBreathing());
}

TEST_F(ConnectButtonItem, TapRipplesUnlessMotionIsReduced)
{
    QSignalSpy tapped(button, &ConnectButton::tapped);
    button->setReducedMotion(true);
    button->tap();
    EXPECT_EQ(tapped.count(), 1);
    // Reduced motion drops only the ripple; the signal is still sent.
    EXPECT_FALSE(button->isAnimating());
    EXPECT_EQ(button->ripple(), 0.0);

    button->setReducedMotion(false);
    button->tap();
    EXPECT_EQ(tapped.count(), 2);
    // The power state never changes in this test, so the ripple comes from the tap itself and not
    // from becoming On.
    EXPECT_TRUE(button->isRippling());
}

TEST_F(ConnectButtonItem, KeysTapWhenFocused)
{
    QSignalSpy tapped(button, &ConnectButton::tapped);
    // Holds the breathing still, so that two paintings can differ only by the focus ring and whole
    // images can be compared.
    button->setReducedMotion(true);
    const QImage unfocused = paintOf(*button);
    // Focus given by the program or a click takes keys but draws no ring; focus reached
    // from the keyboard shows as a thin ring just outside the ticks.
    const struct {
        Qt::FocusReason reason;
        bool ring;
    } reasons[] = {
        {Qt::OtherFocusReason, false},
        {Qt::MouseFocusReason, false},
        {Qt::ActiveWindowFocusReason, false},
        {Qt::TabFocusReason, true},
        {Qt::BacktabFocusReason, true},
        {Qt::ShortcutFocusReason, true},
    };
    for (const auto &c : reasons) {
        SCOPED_TRACE(int(c.reason));
        // Moves focus back to the content item, so each case gains focus afresh with its own
        // reason.
        button->setFocus(false);
        window.contentItem()->forceActiveFocus();
        ASSERT_FALSE(button->hasActiveFocus());
        button->forceActiveFocus(c.reason);
        ASSERT_TRUE(button->hasActiveFocus());
        EXPECT_EQ(button->hasVisualFocus(), c.ring);
        const QImage focused = paintOf(*button);
        // Pixel (118, 3) is about 115 from the centre, just past the ticks' outer end at 112,
        // where the ring is drawn.
        if (c.ring)
            EXPECT_GT(qAlpha(focused.pixel(118, 3)), qAlpha(unfocused.pixel(118, 3)) + 60);
        else
            EXPECT_EQ(focused, unfocused);
    }
    // The last case left the button focused, so the window passes it these keys. Space taps on
    // release, like a mouse button; the press only shows as pressed.
    QTest::keyPress(&window, Qt::Key_Space);
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(tapped.count(), 0);
    QTest::keyRelease(&window, Qt::Key_Space);
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(tapped.count(), 1);
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Enter);
    EXPECT_EQ(tapped.count(), 3);
    QTest::keyClick(&window, Qt::Key_A);
    EXPECT_EQ(tapped.count(), 3);
}

TEST_F(ConnectButtonItem, OnlyTheDiscTakesClicks)
{
    QSignalSpy tapped(button, &ConnectButton::tapped);
    // The square's corner lies outside the circle.
    QTest::mouseMove(&window, at(4, 4));
    // (4, 4) is about 161 from the centre against a radius of 118, though still within the item's
    // square.
    EXPECT_FALSE(button->isHovered());
    QTest::mousePress(&window, Qt::LeftButton, {}, at(4, 4));
    EXPECT_FALSE(button->isPressed());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at(4, 4));
    EXPECT_EQ(tapped.count(), 0);

    QTest::mouseMove(&window, at(118, 118));
    // Hover may arrive after the move returns, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return button->isHovered(); }));
    QTest::mousePress(&window, Qt::LeftButton, {}, at(118, 118));
    EXPECT_TRUE(button->isPressed());
    EXPECT_TRUE(waitUntil([&] { return std::abs(button->scale() - 0.94) < 1e-9; })); // after the overshoot
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at(118, 118));
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(tapped.count(), 1);
    EXPECT_TRUE(waitUntil([&] { return std::abs(button->scale() - 1.0) < 1e-9; }));

    // Released outside the circle: no tap.
    QTest::mousePress(&window, Qt::LeftButton, {}, at(60, 118));
    EXPECT_TRUE(button->isPressed());
    // The press was 58 from the centre, but this release is about 161 away: inside the square,
    // outside the circle. The press must end without a tap, so the count stays at 1.
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at(232, 232));
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(tapped.count(), 1);
}

