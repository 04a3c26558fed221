// What every screen shares: the program's own type, and the soft glows drawn through the
// scene graph compared with the same light blurred in one piece.

#include "ui/blur.h"
#include "ui/softglow.h"
#include "ui/startup.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora::ui;

namespace {

// The families of the glyphs that draw `text`, in order, each named once per run.
QStringList fontsDrawing(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun &run : layout.glyphRuns())
        families << run.rawFont().familyName();
    return families;
}

} // namespace

TEST(Type, EveryWeightTheScreensUseIsDrawnFromTheProgramsOwnFont)
{
    loadFonts();
    EXPECT_EQ(QGuiApplication::font().family(), QString::fromLatin1(kUiFontFamily));
    const struct {
        QFont::Weight weight;
        const char *style;
    } weights[] = {
        {QFont::Normal, "Regular"}, {QFont::DemiBold, "Semi Bold"}, {QFont::Bold, "Bold"},
        {QFont::ExtraBold, "Extra Bold"}, {QFont::Black, "Black"},
    };
    for (const auto &w : weights) {
        SCOPED_TRACE(w.style);
        QFont font(QString::fromLatin1(kUiFontFamily));
        font.setWeight(w.weight);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QString::fromLatin1(kUiFontFamily));
        EXPECT_EQ(info.styleName(), QString::fromLatin1(w.style)) << "a heavy label must not fall back to a lighter face";
    }
    const QFontInfo mono{QFont(QString::fromLatin1(kMonoFontFamily))};
    EXPECT_EQ(mono.family(), QString::fromLatin1(kMonoFontFamily));
    EXPECT_TRUE(mono.fixedPitch());
}

TEST(Type, EmojiComeFromTheColourFont)
{
    loadFonts();
    const QString emoji = QStringLiteral("Noto Color Emoji");
    const QString ui = QString::fromLatin1(kUiFontFamily);
    const QString mono = QString::fromLatin1(kMonoFontFamily);
    const struct {
        QString text;
        QString family;
        QStringList drawnBy;
    } cases[] = {
        // The labels of the home screen and the picker; ⚡ alone is the server badge and
        // the Smart Location card's emoji.
        {QStringLiteral("⚡ Smart Location"), ui, {emoji, ui}},
        {QStringLiteral("⚡"), ui, {emoji}},
        {QStringLiteral("🇯🇵 Tokyo"), ui, {emoji, ui}},
        // A flag in a link's name in the import field (the monospace font draws its own
        // plain ⚡, as a symbol of program text).
        {QStringLiteral("#🇯🇵 Tokyo"), mono, {emoji, mono}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " in " + c.family.toStdString());
        QStringList drawnBy = fontsDrawing(c.text, QFont(c.family));
        drawnBy.removeDuplicates();
        drawnBy.sort();
        QStringList wanted = c.drawnBy;
        wanted.sort();
        EXPECT_EQ(drawnBy, wanted);
    }
}

namespace {

// White light on black: each pixel's red channel is the glow's strength.
class GlowTest : public ::testing::Test {
protected:
    QQuickWindow window;

    QImage drawn(QRectF place, qreal radius, qreal blur)
    {
        window.resize(420, 220);
        window.setColor(Qt::black);
        auto *glow = new SoftGlow(window.contentItem());
        glow->setPosition(place.topLeft());
        glow->setSize(place.size());
        glow->setRadius(radius);
        glow->setBlur(blur);
        glow->setColor(Qt::white);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return window.grabWindow().convertToFormat(QImage::Format_RGB32);
    }
    // The same shape blurred in one piece at the window's size.
    static QImage expected(QSize size, QRectF place, qreal radius, qreal blur)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(place, radius, radius);
            painter.fillPath(path, Qt::white);
        }
        blurImage(image, blur);
        return image;
    }
};

} // namespace

TEST_F(GlowTest, ALongPillGlowsAsIfBlurredWholeAndFadesWithoutAnEdge)
{
    const struct {
        const char *what;
        QRectF place;
        qreal radius;
        qreal blur;
    } cases[] = {
        {"a regular button, stretched from its patch", {40, 80, 340, 56}, 28, 6},
        {"a card, stretched", {40, 60, 340, 90}, 16, 6},
        {"a disc too small to stretch, drawn whole", {160, 60, 96, 96}, 48, 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QImage shown = drawn(c.place, c.radius, c.blur);
        ASSERT_FALSE(shown.isNull());
        const QImage reference = expected(shown.size(), c.place, c.radius, c.blur);
        int worst = 0;
        QPoint worstAt;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const int d = std::abs(qRed(shown.pixel(x, y)) - qAlpha(reference.pixel(x, y)));
                if (d > worst) {
                    worst = d;
                    worstAt = {x, y};
                }
            }
        }
        EXPECT_LE(worst, 4) << "at " << worstAt.x() << "," << worstAt.y();
        // Outside the shape the light falls off smoothly to nothing: no step between
        // neighbours (a seam or a cut edge would be one), nothing left at the far end.
        const int reach = int(std::ceil(3 * c.blur));
        int steepest = 0;
        for (int y = 1; y < shown.height(); ++y)
            for (int x = 1; x < shown.width(); ++x)
                steepest = std::max({steepest, std::abs(qRed(shown.pixel(x, y)) - qRed(shown.pixel(x - 1, y))),
                                     std::abs(qRed(shown.pixel(x, y)) - qRed(shown.pixel(x, y - 1)))});
        EXPECT_LE(steepest, 255 / (c.blur * 2.2)) << "the steepest blurred edge falls 1/(σ√2π) per pixel";
        const int below = int(c.place.bottom()) + reach + 1;
        if (below < shown.height()) {
            EXPECT_LE(qRed(shown.pixel(int(c.place.center().x()), below)), 1);
        }
        if (qEnvironmentVariableIsSet("VELMORA_GLOW_DEBUG")) {
            shown.save(QStringLiteral("/tmp/glow-shown.png"));
            reference.save(QStringLiteral("/tmp/glow-expected.png"));
        }
        delete window.contentItem()->childItems().first();
    }
}
