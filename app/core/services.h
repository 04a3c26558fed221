#pragma once

#include <QString>
#include <QUrl>

namespace velmora {

// Opens an address in the user's default program (browser, mail program).
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual bool open(const QUrl &url) = 0;
};

// The system clipboard's plain text.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
};

// Desktop notifications (on Linux the desktop's notification service).
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const QString &title, const QString &body) = 0;
};

} // namespace velmora
