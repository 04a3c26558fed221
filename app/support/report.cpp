/*
 * Builds the texts and addresses used to ask for support. diagnosticReport() turns the gathered
 * facts into plain lines; the body and clipboard functions put their own text around a finished
 * report, and the URL functions encode what they are given. The functions share no state, so the
 * caller passes the result of one to the next.
 */
#include "support/report.h"

#include "core/protocols.h"

#include <QStringList>

#include <exception>

namespace velmora {

QString diagnosticReport(const DiagnosticFacts &facts)
{
    // The status message counts as an error only in the Error state. In other states, or when it
    // is empty, the runner is asked, provided a function for that was set.
    QString lastError = facts.status == VpnStatus::Error ? facts.statusMessage : QString();
    if (lastError.isEmpty() && facts.runnerLastError) {
        try {
            lastError = facts.runnerLastError();
        } catch (const std::exception &) {
            lastError.clear(); // the report goes out without it
        }
    }
    const auto orUnknown = [](const QString &value) { return value.isEmpty() ? QStringLiteral("?") : value; };
    // An empty e-mail reads as not signed in, just like a missing one. For the server only a
    // missing name becomes "Smart Location"; an empty name stays empty.
    const QStringList lines{
        QStringLiteral("--- Please keep this info, it helps us debug ---"),
        QStringLiteral("App version: ") + facts.appVersion,
        QStringLiteral("Device: ") + orUnknown(facts.deviceModel),
        QStringLiteral("Android: ") + orUnknown(facts.osVersion),
        QStringLiteral("Account: ") + (facts.email && !facts.email->isEmpty() ? *facts.email : QStringLiteral("not signed in")),
        QStringLiteral("Server: ") + facts.serverName.value_or(QStringLiteral("Smart Location")),
        QStringLiteral("Protocol: ") + protocol::choiceLabel(facts.protocolKey.isEmpty() ? protocol::Auto : facts.protocolKey),
        QStringLiteral("Proxy mode: ") +
            (facts.proxyMode == ProxyMode::Smart ? QStringLiteral("Smart Routing") : QStringLiteral("Secure Mode")),
        QStringLiteral("Status: ") + enumName(facts.status),
        QStringLiteral("Last error: ") + (lastError.isEmpty() ? QStringLiteral("none") : lastError),
    };
    return lines.join(u'\n');
}

QByteArray encodeUriComponent(const QString &text)
{
    // Qt leaves the unreserved - . _ ~ alone; ! * ' ( ) are kept as well.
    return text.toUtf8().toPercentEncoding("!*'()");
}

QByteArray encodeFormValue(const QString &text)
{
    // Spaces are kept through the encoding, then written as "+".
    return text.toUtf8().toPercentEncoding(" ").replace(' ', '+');
}

QUrl supportMailUrl(const QString &address, const QString &body)
{
    // Encoding the body turns "&" into %26 and line breaks into %0A, so the report cannot start
    // another mail field. The address goes in as it is.
    const QByteArray encoded = "mailto:" + address.toUtf8() + "?subject=" + encodeUriComponent(QStringLiteral("Velmora support")) +
                               "&body=" + encodeUriComponent(body);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QUrl liveChatUrl(const QString &host, const QString &websiteId, const std::optional<QString> &email)
{
    QByteArray encoded = "https://" + host.toUtf8() + "/chat/embed/?website_id=" + encodeFormValue(websiteId);
    // The parameter is left out altogether for a missing or empty e-mail.
    if (email && !email->isEmpty())
        encoded += "&user_email=" + encodeFormValue(*email);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QString emailSupportBody(const QString &report) { return QStringLiteral("\n\nDescribe the problem here:\n\n\n") + report; }

QString sendLogsBody(const QString &report)
{
    return QStringLiteral("Logs copied to clipboard \u2014 paste them here.\n\n") + report;
}

QString sendLogsClipboardText(const QString &report, const QString &log)
{
    // Only the log is shortened; the report before it stays whole.
    return report + QStringLiteral("\n\n--- Logs ---\n") + lastLogCharacters(log);
}

QString logsCopyText(VpnStatus status, const QString &statusMessage, const QList<std::pair<QString, QString>> &probeResults,
                     const QString &shownText)
{
    QStringList probes;
    for (const auto &[tag, result] : probeResults)
        probes << tag + QStringLiteral(": ") + result;
    // With no probe results the join is empty but its line breaks remain, leaving two blank lines
    // between the status and the shown text.
    return QStringLiteral("status=") + enumName(status) + u' ' + statusMessage + u'\n' + probes.join(u'\n') +
           QStringLiteral("\n\n") + shownText;
}

// Keeps the end, where the newest lines are, and may cut into a line: of 60,001 characters the
// first is dropped.
QString lastLogCharacters(const QString &text) { return text.size() > kLogCharacters ? text.right(kLogCharacters) : text; }

} // namespace velmora
