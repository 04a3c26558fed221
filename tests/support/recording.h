#pragma once

#include "core/services.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace velmora::test {

// A URL launcher that records what it was asked to open and answers as told.
class RecordingLauncher final : public UrlLauncher {
public:
    bool opens = true;
    QList<QUrl> opened;
    bool open(const QUrl &url) override
    {
        opened << url;
        return opens;
    }
};

class RecordingClipboard final : public Clipboard {
public:
    QString value;
    QString text() const override { return value; }
    void setText(const QString &text) override { value = text; }
};

} // namespace velmora::test
