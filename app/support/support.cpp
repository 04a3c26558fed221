/*
 * Turns the current diagnostic facts and the settings into support links, clipboard text and UI
 * results. Nothing is cached: each link or report asks the owner's callback again through
 * `facts()`, so it reflects the state at the time of the call. The plain methods report by return
 * value or exception, and the `FromUi` methods wrap them into {ok, message} results for the
 * screens.
 */
#include "support/support.h"

#include <QCoroTimer>
#include <QPointer>

#include <chrono>

#include "core/failure.h"

namespace velmora {

#ifndef VELMORA_SUPPORT_EMAIL
#define VELMORA_SUPPORT_EMAIL "support@velmora.app"
#endif
#ifndef VELMORA_LIVE_CHAT_HOST
#define VELMORA_LIVE_CHAT_HOST "chat.velmora.app"
#endif
#ifndef VELMORA_LIVE_CHAT_WEBSITE_ID
#define VELMORA_LIVE_CHAT_WEBSITE_ID "00000000-0000-0000-0000-000000000000"
#endif
#ifndef VELMORA_VERSION
#define VELMORA_VERSION "?"
#endif

Support::Settings Support::builtInSettings()
{
    // QStringLiteral needs a literal at compile time, so a build that overrides one of these
    // macros must define it with its quotes.
    return Settings{.email = QStringLiteral(VELMORA_SUPPORT_EMAIL),
                    .chatHost = QStringLiteral(VELMORA_LIVE_CHAT_HOST),
                    .chatWebsiteId = QStringLiteral(VELMORA_LIVE_CHAT_WEBSITE_ID),
                    .appVersion = QStringLiteral(VELMORA_VERSION)};
}

Support::Support(Settings settings, std::shared_ptr<UrlLauncher> launcher, std::shared_ptr<Clipboard> clipboard, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_launcher(std::move(launcher))
    , m_clipboard(std::move(clipboard))
{
}

DiagnosticFacts Support::facts() const
{
    // Calling an empty std::function would throw, so until `setFacts` has been called the report
    // is built from default facts.
    DiagnosticFacts facts = m_facts ? m_facts() : DiagnosticFacts{};
    // Set last, so the version from the settings replaces whatever the callback filled in.
    facts.appVersion = m_settings.appVersion;
    return facts;
}

QString Support::userEmail() const { return facts().email.value_or(QString()); }

QString Support::buildDiagnosticReport() const { return diagnosticReport(facts()); }

QUrl Support::emailSupportUrl() const { return supportMailUrl(m_settings.email, emailSupportBody(buildDiagnosticReport())); }

QUrl Support::sendLogsUrl() const { return supportMailUrl(m_settings.email, sendLogsBody(buildDiagnosticReport())); }

// The qualified name is needed: inside the class, the member `liveChatUrl()` hides the free
// function that takes arguments.
QUrl Support::liveChatUrl() const { return velmora::liveChatUrl(m_settings.chatHost, m_settings.chatWebsiteId, facts().email); }

// Without a launcher this returns false, which callers see exactly like a link that did not open.
bool Support::open(const QUrl &url) { return m_launcher && m_launcher->open(url); }

bool Support::emailSupport() { return open(emailSupportUrl()); }

QString Support::noMailProgramMessage() const { return QStringLiteral("No email app found \u2014 write to ") + m_settings.email; }

void Support::sendLogs()
{
    // The log is read first; the report goes with it twice (the state may change between).
    const QString log = logText();
    const QString clipboardText = sendLogsClipboardText(buildDiagnosticReport(), log);
    if (!m_clipboard)
        throw Failure(QStringLiteral("No clipboard to copy the logs to"));
    // Copied before the e-mail opens, and a missing clipboard has already thrown, so no e-mail is
    // opened without the logs having been handed to the clipboard.
    m_clipboard->setText(clipboardText);
    open(sendLogsUrl()); // nothing to say when no mail program opens: the logs are copied
}

bool Support::openLiveChat() { return open(liveChatUrl()); }

QString Support::logsForCopy(const QString &shownText) const
{
    // Taken once, so the status, its message and the probe results come from the same snapshot.
    const DiagnosticFacts now = facts();
    return logsCopyText(now.status, now.statusMessage, now.probeResults, shownText);
}

bool Support::copyLogs(const QString &shownText)
{
    if (!m_clipboard)
        return false;
    m_clipboard->setText(logsForCopy(shownText));
    return true;
}

UiTask Support::emailSupportFromUi()
{
    const bool opened = emailSupport();
    return uiResultNow(this, uiResult(opened, opened ? QString() : noMailProgramMessage()));
}

UiTask Support::openLiveChatFromUi() { return uiResultNow(this, uiResult(openLiveChat())); }

UiTask Support::sendLogsFromUi()
{
    // Success is assumed, then replaced if `sendLogs` throws; a mail program that fails to open
    // leaves it ok.
    QVariantMap result = uiResult(true);
    try {
        sendLogs();
    } catch (const std::exception &failure) {
        result = uiResult(false, QStringLiteral("Could not share logs: ") + QString::fromUtf8(failure.what()));
    }
    return uiResultNow(this, std::move(result));
}

UiTask Support::readLogsFromUi()
{
    // Read from a later step of the event loop, as every reader of the log does: the screen
    // shows "Loading…" until then.
    return toUi(this, [](QPointer<Support> support) -> QCoro::Task<QVariantMap> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        try {
            // The object may be destroyed during the sleep, which clears the QPointer. It is
            // passed as a parameter, not captured, because the coroutine frame keeps parameters
            // while a capture would go with the temporary lambda.
            if (!support)
                throw Failure(QStringLiteral("Velmora is closing"));
            co_return uiResult(true, support->logText());
        } catch (const std::exception &failure) {
            co_return uiResult(false, QStringLiteral("Could not read logs: ") + QString::fromUtf8(failure.what()));
        }
    }(this));
}

} // namespace velmora
