#include "platform/platform.h"
#include "platform/windows/win32/system.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QWinEventNotifier>

#include <windows.h>

#include <utility>

namespace velmora::platform {

QString workingFolder()
{
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::fromNativeSeparators(QString::fromStdWString(win32::localAppDataFolder()));
    const QString folder = QDir(base).filePath(QStringLiteral("Velmora"));
    QDir().mkpath(folder);
    return folder;
}

QString singBoxExecutable()
{
    const QString forced = qEnvironmentVariable("ZENTREL_SINGBOX");
    if (!forced.isEmpty())
        return forced;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sing-box.exe"));
}

DesktopNet chooseDesktopNet(const QString &)
{
    if (qgetenv("VELMORA_FORCE_PROXY") == "1")
        return DesktopNet::SystemProxy;
    return win32::isElevatedAdmin() ? DesktopNet::Tun : DesktopNet::SystemProxy;
}

bool canSetSystemProxy() { return true; }

QCoro::Task<> resetSystemProxy()
{
    win32::resetSystemProxy();
    co_return;
}

QCoro::Task<bool> systemProxyPointsAt(QString host, int port)
{
    co_return win32::systemProxyPointsAt(QStringLiteral("%1:%2").arg(host).arg(port).toStdWString());
}

bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // The folder lies in the user's own profile, which only that user can read. Unbuffered:
    // a buffered QSaveFile writes only inside commit() and renames the temporary file over
    // the old one even when that write failed (a full disk). Any error cancels the save.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        ok = written > 0 && file.error() == QFileDevice::NoError;
        done += ok ? written : 0;
    }
    if (ok && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    file.cancelWriting();
    return false;
}

bool isProcessRunningWith(qint64 pid, const QString &marker)
{
    // Windows gives no other process's command line cheaply: match the program instead.
    Q_UNUSED(marker);
    const std::wstring image = win32::liveProcessImage((unsigned long)pid);
    return !image.empty() &&
           QDir::fromNativeSeparators(QString::fromStdWString(image)).compare(singBoxExecutable(), Qt::CaseInsensitive) == 0;
}

QList<qint64> processesRunningWith(const QStringList &arguments)
{
    Q_UNUSED(arguments);
    QList<qint64> found;
    for (const unsigned long pid : win32::processesOfProgram(QDir::toNativeSeparators(singBoxExecutable()).toStdWString()))
        found << qint64(pid);
    return found;
}

void terminateProcess(qint64 pid) { killProcess(pid); }

void killProcess(qint64 pid)
{
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

namespace {
// A process handle is signalled when its process ends.
class ProcessEndWatch : public QObject {
public:
    ProcessEndWatch(HANDLE process, std::function<void()> ended)
        : m_process(process)
        , m_notifier(process)
        , m_ended(std::move(ended))
    {
        connect(&m_notifier, &QWinEventNotifier::activated, this, [this] {
            m_notifier.setEnabled(false);
            // Told once, and outside the notifier's own signal: whoever is told may destroy
            // this watch at once.
            QMetaObject::invokeMethod(this, [this] {
                if (auto ended = std::exchange(m_ended, nullptr))
                    ended();
            }, Qt::QueuedConnection);
        });
    }
    ~ProcessEndWatch() override
    {
        m_notifier.setEnabled(false);
        CloseHandle(m_process);
    }

private:
    HANDLE m_process;
    QWinEventNotifier m_notifier;
    std::function<void()> m_ended;
};
} // namespace

std::unique_ptr<QObject> watchProcessEnd(qint64 pid, std::function<void()> ended)
{
    HANDLE process = pid > 0 ? OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid)) : nullptr;
    if (!process)
        return nullptr;
    return std::make_unique<ProcessEndWatch>(process, std::move(ended));
}

} // namespace velmora::platform
