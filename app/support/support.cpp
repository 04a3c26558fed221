#include "support/support.h"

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
    DiagnosticFacts facts = m_facts ? m_facts() : DiagnosticFacts{};
    facts.appVersion = m_settings.appVersion;
    return facts;
}

QString Support::userEmail() const { return facts().email.value_or(QString()); }

QString Support::buildDiagnosticReport() const { return diagnosticReport(facts()); }

QUrl Support::emailSupportUrl() const { return supportMailUrl(m_settings.email, emailSupportBody(buildDiagnosticReport())); }

QUrl Support::sendLogsUrl() const { return supportMailUrl(m_settings.email, sendLogsBody(buildDiagnosticReport())); }

QUrl Support::liveChatUrl() const { return velmora::liveChatUrl(m_settings.chatHost, m_settings.chatWebsiteId, facts().email); }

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
    m_clipboard->setText(clipboardText);
    open(sendLogsUrl()); // nothing to say when no mail program opens: the logs are copied
}

bool Support::openLiveChat() { return open(liveChatUrl()); }

} // namespace velmora
