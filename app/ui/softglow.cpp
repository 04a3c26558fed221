/*
 * Draws a blurred rounded rectangle as a nine-patch and shares the finished pictures between
 * items. Setters and size changes only ask for an update; updatePaintNode() then does the work in
 * device pixels: shapeOf() sizes the picture, keyOf() names it, and cachedRender() draws and blurs
 * it when the cache lacks it. The node gets a new texture only when the key changes, while its
 * bounds follow the item on each pass.
 */
#include "ui/softglow.h"

#include "ui/blur.h"

#include <QCache>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGNinePatchNode>

#include <algorithm>
#include <cmath>

namespace velmora::ui {

SoftGlow::SoftGlow(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode().
    setFlag(ItemHasContents, true);
}

void SoftGlow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void SoftGlow::setRadius(qreal radius)
{
    // The comparison is relative, so next to 0 any other radius counts as a change.
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    update();
    Q_EMIT radiusChanged();
}

void SoftGlow::setBlur(qreal blur)
{
    if (qFuzzyCompare(blur, m_blur))
        return;
    m_blur = blur;
    update();
    Q_EMIT blurChanged();
}

void SoftGlow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

namespace {

struct PatchShape {
    int width = 0;  // of the picture, device pixels
    int height = 0;
    int reach = 0;  // the shape's rectangle lies this far in from each side
    int border = 0; // 0: not stretched
    double radius = 0;
};

// Sizes the picture for an item. With radius 12, blur 8 and scale 1, corner is 12 and reach 24, so
// both sides must be at least 73 to stretch. A 200x100 item then gets border 60 and a 121x121
// picture, as does any larger one; a 200x40 item is too low and gets its full 248x88 picture with
// border 0.
PatchShape shapeOf(QSizeF size, qreal radius, qreal blur, qreal scale)
{
    PatchShape shape;
    const double w = size.width() * scale;
    const double h = size.height() * scale;
    // At most half the shorter side, so that opposite corners do not overlap.
    shape.radius = std::clamp(radius * scale, 0.0, std::min(w, h) / 2);
    shape.reach = int(std::ceil(3 * std::max(blur, 0.0) * scale));
    const int corner = int(std::ceil(shape.radius));
    // Stretching is exact where the glow no longer changes along the edge: past the corner
    // and its blur, with the far side out of the blur's reach.
    if (w >= 2 * (corner + shape.reach) + 1 && h >= 2 * (corner + shape.reach) + 1) {
        shape.border = corner + 2 * shape.reach;
        // The odd size leaves exactly one pixel between the borders, and that is what gets
        // stretched.
        shape.width = shape.height = 2 * shape.border + 1;
    } else {
        shape.width = int(std::ceil(w)) + 2 * shape.reach;
        shape.height = int(std::ceil(h)) + 2 * shape.reach;
    }
    return shape;
}

// Must hold everything render() depends on, or two different glows would share one picture. For
// stretched shapes the item's own size is not part of it, so buttons of different lengths get the
// same key.
QString keyOf(const PatchShape &shape, qreal blur, const QColor &color, qreal scale)
{
    return QStringLiteral("%1x%2 %3 %4 %5 %6 %7")
        .arg(shape.width)
        .arg(shape.height)
        .arg(shape.border)
        .arg(shape.radius)
        .arg(blur * scale)
        .arg(color.rgba(), 0, 16)
        .arg(scale);
}

QImage render(const PatchShape &shape, qreal blur, const QColor &color, qreal scale)
{
    QImage image(std::max(shape.width, 1), std::max(shape.height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the blur works on the image's pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF rect(shape.reach, shape.reach, shape.width - 2 * shape.reach, shape.height - 2 * shape.reach);
        path.addRoundedRect(rect, shape.radius, shape.radius);
        painter.fillPath(path, color);
    }
    blurImage(image, blur * scale);
    return image;
}

// The pictures drawn so far; the render threads of several windows may ask at once.
QImage cachedRender(const QString &key, const PatchShape &shape, qreal blur, const QColor &color, qreal scale)
{
    static QMutex mutex;
    static QCache<QString, QImage> cache(24);
    {
        QMutexLocker lock(&mutex);
        // Copied while the lock is held, since a later insert may evict and delete the cached
        // object; the copy shares its pixels.
        if (const QImage *image = cache.object(key))
            return *image;
    }
    // Drawn without the lock, so a slow blur does not hold up other windows. Two threads may draw
    // the same picture; the later insert then replaces the earlier one.
    QImage image = render(shape, blur, color, scale);
    QMutexLocker lock(&mutex);
    cache.insert(key, new QImage(image));
    return image;
}

} // namespace

QSGNode *SoftGlow::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGNinePatchNode *>(old);
    if (width() <= 0 || height() <= 0 || m_color.alpha() == 0 || !window()) {
        delete node;
        // The texture went with the node, so the key must not claim it is still there.
        m_drawnKey.clear();
        return nullptr;
    }
    const qreal scale = window()->effectiveDevicePixelRatio();
    const PatchShape shape = shapeOf(size(), m_radius, m_blur, scale);
    const QString key = keyOf(shape, m_blur, m_color, scale);
    if (!node) {
        node = window()->createNinePatchNode();
        // A new node has no texture yet, even if the key is the same as before.
        m_drawnKey.clear();
    }
    if (key != m_drawnKey) {
        QSGTexture *texture = window()->createTextureFromImage(cachedRender(key, shape, m_blur, m_color, scale));
        texture->setFiltering(QSGTexture::Linear);
        node->setTexture(texture); // the node owns it
        m_drawnKey = key;
    }
    // Back to item units for the bounds, whereas the padding below counts the picture's pixels.
    const qreal reach = shape.reach / scale;
    node->setBounds(boundingRect().adjusted(-reach, -reach, reach, reach));
    node->setDevicePixelRatio(scale);
    node->setPadding(shape.border, shape.border, shape.border, shape.border);
    node->update();
    return node;
}

} // namespace velmora::ui
