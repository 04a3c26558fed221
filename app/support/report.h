#pragma once

#include "core/enums.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace velmora {

// What the diagnostic report says, gathered from the state when the report is built.
struct DiagnosticFacts {
    QString appVersion;
    QString deviceModel; // "linux", "windows"; empty: unknown
    QString osVersion;   // the operating system's own name for itself; empty: unknown
    std::optional<QString> email;
    std::optional<QString> serverName; // none: no location selected
    QString protocolKey;               // the stored choice for the selected location ("auto" when none)
    ProxyMode proxyMode = ProxyMode::Smart;
    VpnStatus status = VpnStatus::Disconnected;
    QString statusMessage;
    // The protocol test's rows as shown: endpoint tag → result text.
    QList<std::pair<QString, QString>> probeResults;
    // The runner's last error line; a failure to read it leaves the last error empty.
    std::function<QString()> runnerLastError;
};

// The ten lines support reads first, joined with "\n" (none after the last).
QString diagnosticReport(const DiagnosticFacts &facts);

// A URI component over the UTF-8 bytes: letters, digits and - _ . ! ~ * ' ( ) stay, every other
// byte is %XX in upper case (a space %20, a line break %0A).
QByteArray encodeUriComponent(const QString &text);
// An HTML form value over the UTF-8 bytes: letters, digits and - . _ ~ stay, a space is "+",
// every other byte %XX in upper case (the at sign %40).
QByteArray encodeFormValue(const QString &text);

// mailto:`address`?subject=Velmora%20support&body=`body`, encoded as above.
QUrl supportMailUrl(const QString &address, const QString &body);
// https://`host`/chat/embed/?website_id=`websiteId`[&user_email=`email`], form-encoded.
QUrl liveChatUrl(const QString &host, const QString &websiteId, const std::optional<QString> &email);

// The e-mail bodies: the one of "Email support", and the one that goes with copied logs.
QString emailSupportBody(const QString &report);
QString sendLogsBody(const QString &report);
// What "Send logs" puts on the clipboard: the report, the separator, the last 60,000
// characters of the log.
QString sendLogsClipboardText(const QString &report, const QString &log);

// What the logs screen's Copy puts on the clipboard: the status line, the probe results and the
// text the screen shows.
QString logsCopyText(VpnStatus status, const QString &statusMessage, const QList<std::pair<QString, QString>> &probeResults,
                     const QString &shownText);

// The last 60,000 characters of a log (all of it when shorter).
QString lastLogCharacters(const QString &text);
inline constexpr qsizetype kLogCharacters = 60000;

} // namespace velmora
