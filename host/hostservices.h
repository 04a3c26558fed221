#pragma once

#include "core/services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace velmora::host {

// Opens web pages and mail links in the user's default programs.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

class SystemClipboard final : public Clipboard {
public:
    QString text() const override { return QGuiApplication::clipboard()->text(); }
    void setText(const QString &text) override { QGuiApplication::clipboard()->setText(text); }
};

} // namespace velmora::host
