/*
 * Turns an application's encoded icon bytes into an image, scaled during decoding when the format
 * tells its size beforehand.
 */
#include "ui/appiconprovider.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

namespace velmora::ui {

namespace {
// An icon is drawn at most this large: an SVG or a huge PNG is decoded no bigger.
constexpr int kMaxSide = 256;
} // namespace

AppIconProvider::AppIconProvider(std::shared_ptr<const AppIcons> icons)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_icons(std::move(icons))
{
}

QImage AppIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Only the part up to the first slash is cut off; percent-decoding comes after the cut, so an
    // encoded slash is not taken for the separator.
    const QString identifier = QUrl::fromPercentEncoding(id.section(QLatin1Char('/'), 1).toUtf8());
    QByteArray bytes = m_icons->icon(identifier);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : reader.size();
    if (!target.isValid() || target.isEmpty())
        target = QSize(kMaxSide, kMaxSide);
    target = target.boundedTo(QSize(kMaxSide, kMaxSide));
    const QSize natural = reader.size();
    // A 512×256 icon asked for at 64×64 is decoded at 64×32.
    if (natural.isValid() && !natural.isEmpty())
        reader.setScaledSize(natural.scaled(target, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (size)
        *size = image.size();
    return image;
}

} // namespace velmora::ui
