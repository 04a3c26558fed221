#pragma once

#include "splitapps/appicons.h"

#include <QQuickImageProvider>

#include <memory>

namespace velmora::ui {

// Draws the split tunnelling screen's application icons from their encoded bytes:
// "image://appicon/<version>/<identifier, percent-encoded>". The version changes with every
// list, so a reloaded icon is not taken from the engine's cache. Runs on the engine's image
// threads (the rows ask asynchronously).
class AppIconProvider final : public QQuickImageProvider {
public:
    explicit AppIconProvider(std::shared_ptr<const AppIcons> icons);
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    std::shared_ptr<const AppIcons> m_icons;
};

} // namespace velmora::ui
