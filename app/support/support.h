#pragma once

#include "core/services.h"
#include "core/uitask.h"
#include "support/logbuffer.h"
#include "support/report.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace velmora {

// Logs and support: the log of sing-box's output, the diagnostic report, and the three ways
// to reach support (an e-mail, the logs by e-mail, the live chat). It knows no other feature:
// its owner feeds the log and tells it, through `facts`, what the report says.
class Support : public QObject {
    Q_OBJECT
    // The support address: the Email support row's value, shown on the Live chat screen.
    Q_PROPERTY(QString email READ email CONSTANT)
    // The signed-in user's address on the Live chat screen; empty when signed out.
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY changed)
public:
    struct Settings {
        QString email;         // where support e-mails go
        QString chatHost;      // the live chat's host name
        QString chatWebsiteId; // this application's website at the chat service
        QString appVersion;
    };
    // The build's own settings.
    static Settings builtInSettings();

    Support(Settings settings, std::shared_ptr<UrlLauncher> launcher, std::shared_ptr<Clipboard> clipboard,
            QObject *parent = nullptr);

    // What the report says at this moment; set once by the owner.
    void setFacts(std::function<DiagnosticFacts()> facts) { m_facts = std::move(facts); }
    // Tells the Live chat screen that the account changed.
    void accountChanged() { Q_EMIT changed(); }

    // The log: one line of sing-box's output, and emptied when sing-box starts again.
    void appendLogLine(const QString &line)
    {
        m_log.appendLine(line);
        Q_EMIT logLineAppended(line);
    }
    void clearLog() { m_log.clear(); }
    // The last 60,000 characters of the current or last run's output.
    QString logText() const { return m_log.text(); }

    QString email() const { return m_settings.email; }
    QString userEmail() const;

    QString buildDiagnosticReport() const;
    // The addresses the three actions open.
    QUrl emailSupportUrl() const;
    QUrl sendLogsUrl() const;
    QUrl liveChatUrl() const;

    // Opens a new e-mail to support with the report; whether a mail program opened.
    bool emailSupport();
    // "No email app found — write to …"
    QString noMailProgramMessage() const;
    // Puts the report and the log on the clipboard, then opens an e-mail that says so (whether
    // one opens is not told). Throws Failure when the clipboard cannot be written.
    void sendLogs();
    // Opens the live chat in the browser; whether one opened.
    bool openLiveChat();
    // What the logs screen's Copy puts on the clipboard: the status, the probe results and
    // `shownText`.
    QString logsForCopy(const QString &shownText) const;

    // The screens' entry points. Each resolves to {ok, message}: the e-mail opens, or ok false
    // with the message that names the address; the live chat opens, or ok false (the screen
    // shows the Live chat screen instead); the logs are on the clipboard, or ok false with
    // "Could not share logs: …".
    Q_INVOKABLE velmora::UiTask emailSupportFromUi();
    Q_INVOKABLE velmora::UiTask openLiveChatFromUi();
    Q_INVOKABLE velmora::UiTask sendLogsFromUi();
    // The logs screen: resolves to {ok, message} with the log's text as message ("" when empty,
    // ok false with "Could not read logs: …" when it cannot be read).
    Q_INVOKABLE velmora::UiTask readLogsFromUi();
    // The logs screen's Copy; whether there was a clipboard to put them on.
    Q_INVOKABLE bool copyLogs(const QString &shownText);

Q_SIGNALS:
    void changed();
    // A line entered the log (the screens do not follow the log; velmora-cli prints it).
    void logLineAppended(const QString &line);

private:
    DiagnosticFacts facts() const;
    bool open(const QUrl &url);

    Settings m_settings;
    std::shared_ptr<UrlLauncher> m_launcher;
    std::shared_ptr<Clipboard> m_clipboard;
    std::function<DiagnosticFacts()> m_facts;
    LogBuffer m_log;
};

} // namespace velmora
