/*
 * Boils a run's output down to the few words that explain its end. addLine() takes the lines one
 * by one and keeps the newest, and separately the newest one from the Go runtime; the describe
 * functions append one of the two to a phrase about the exit. clear() or clearStarted() comes
 * before a run's first line, so nothing of the previous run is carried over.
 */
#include "tunnel/stopreason.h"

#include "tunnel/linesplitter.h"

namespace velmora {

namespace {
// A status line shows one line of reasonable length; the log holds the whole of it.
constexpr qsizetype kMostCharacters = 300;

QString shortened(const QString &line)
{
    // The ellipsis takes the last place: a line of 301 characters keeps 299 of them and is 300
    // long again.
    return line.size() <= kMostCharacters ? line : line.left(kMostCharacters - 1) + QChar(0x2026);
}
} // namespace

void StopReason::clear()
{
    m_started = false;
    m_last.clear();
    m_fatal.clear();
}

void StopReason::clearStarted()
{
    clear();
    m_started = true;
}

void StopReason::addLine(const QString &text)
{
    const QString line = withoutTerminalEscapes(text).trimmed();
    if (line.contains(u"sing-box started")) {
        m_started = true;
        m_last.clear();
        m_fatal.clear();
        return;
    }
    if (!m_started || line.isEmpty())
        return;
    m_last = shortened(line);
    // Trace lines that follow overwrite only m_last, so this line outlives them until the next
    // reset or another runtime failure.
    if (line.startsWith(u"panic: ") || line.startsWith(u"fatal error: "))
        m_fatal = m_last;
}

QString StopReason::describe(int exitCode, bool crashed) const
{
    QString how;
    if (crashed) {
#ifdef Q_OS_WIN
        // There it is the failure's own code (0xC0000005 for an access violation), no signal.
        how = QStringLiteral("sing-box crashed (0x%1)").arg(QString::number(quint32(exitCode), 16).toUpper().rightJustified(8, u'0'));
#else
        how = exitCode > 0 ? QStringLiteral("sing-box was killed by signal %1").arg(exitCode) : QStringLiteral("sing-box crashed");
#endif
    } else if (exitCode != 0) {
        how = QStringLiteral("sing-box exited with code %1").arg(exitCode);
    } else {
        how = QStringLiteral("sing-box exited");
    }
    return withLastWords(how);
}

QString StopReason::describeStopped() const { return withLastWords(QStringLiteral("sing-box stopped")); }

QString StopReason::withLastWords(const QString &how) const
{
    const QString &said = m_fatal.isEmpty() ? m_last : m_fatal;
    return said.isEmpty() ? how : how + QStringLiteral(": ") + said;
}

} // namespace velmora
