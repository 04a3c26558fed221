/*
 * Gives the application logic the desktop's clipboard through Qt, holding no state of its own.
 */
#pragma once

#include "core/services.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmora::host {

class SystemClipboard final : public Clipboard {
public:
    // Call only while the QGuiApplication exists.
    QString text() const override { return QGuiApplication::clipboard()->text(); }
    void setText(const QString &text) override { QGuiApplication::clipboard()->setText(text); }
};

} // namespace velmora::host
