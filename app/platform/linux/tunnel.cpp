/*
 * Gives the tunnel what it needs from Linux: where sing-box and its files are, whether it can
 * attach by TUN or by proxy, and control of the desktop's proxy and of running processes. Desktop
 * settings are changed and read through command-line tools, run as coroutines with a five-second
 * limit each. Processes are recognised by the arguments in /proc, since a bare number may have
 * passed to another program. The functions share no state, so what ties them together is the paths
 * and process numbers the caller carries from one to the next.
 */
#include "platform/platform.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <utility>

namespace velmora::platform {

namespace {

// The permitted set of a file capability (security.capability, version 2 or 3) holds
// CAP_NET_ADMIN (bit 12).
bool fileHasNetAdmin(const QString &path)
{
    // Version 3 fills all 24 bytes, version 2 only 20. A file without the attribute gives -1,
    // which the size test below also turns away.
    unsigned char data[24] = {};
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), "security.capability", data, sizeof data);
    if (size < 12)
        return false;
    // The low permitted word follows the 4-byte header, lowest byte first. Bit 12 lies in data[5]:
    // a value of 0x10 there gives 0x1000, which is 1 << 12.
    const quint32 permitted = quint32(data[4]) | quint32(data[5]) << 8 | quint32(data[6]) << 16 | quint32(data[7]) << 24;
    return permitted & (1u << 12);
}

// A missing program, a failed start and a timeout all end the same way, without a word to the
// caller. The parameters are taken by value because the coroutine outlives the call expression
// that started it.
QCoro::Task<> runQuietly(QString program, QStringList arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        co_return;
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!co_await qCoro(process).start())
        co_return;
    if (!co_await qCoro(process).waitForFinished(std::chrono::seconds(5)))
        process.kill();
}

} // namespace

QString workingFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG specification has relative paths ignored; one would also make the folder depend on
    // the current directory.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    const QString folder = QDir(state).filePath(QStringLiteral("Velmora"));
    QDir().mkpath(folder);
    return folder;
}

QString singBoxExecutable()
{
    // Returned as given, without a look at whether the file exists.
    const QString forced = qEnvironmentVariable("ZENTREL_SINGBOX");
    if (!forced.isEmpty())
        return forced;
    const QDir exeDir(QCoreApplication::applicationDirPath());
    const QString beside = exeDir.filePath(QStringLiteral("sing-box"));
    if (QFileInfo::exists(beside))
        return beside;
    // From /usr/bin this gives /usr/lib/velmora/sing-box. When neither place has the program the
    // path beside the executable is returned, so a result does not prove that the file is there.
    const QString installed = QDir::cleanPath(exeDir.filePath(QStringLiteral("../lib/velmora/sing-box")));
    return QFileInfo::exists(installed) ? installed : beside;
}

DesktopNet chooseDesktopNet(const QString &singBox)
{
    // Only the exact value "1" forces the proxy; "true" or "0" leaves the choice automatic.
    if (qgetenv("VELMORA_FORCE_PROXY") == "1")
        return DesktopNet::SystemProxy;
    if (::geteuid() == 0 || fileHasNetAdmin(singBox))
        return DesktopNet::Tun;
    return DesktopNet::SystemProxy;
}

bool canSetSystemProxy() { return ::geteuid() != 0; }

QCoro::Task<> resetSystemProxy()
{
    // GNOME (and desktops that read its settings), then KDE when its tool is there.
    const QStringList gnome{QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
                            QStringLiteral("none")};
    co_await runQuietly(QStringLiteral("gsettings"), gnome);
    const QStringList kde{QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                          QStringLiteral("Proxy Settings"), QStringLiteral("--key"), QStringLiteral("ProxyType"),
                          QStringLiteral("0")};
    // The first tool found is the only one run, even if it then fails.
    for (const char *tool : {"kwriteconfig6", "kwriteconfig5"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            continue;
        co_await runQuietly(QLatin1String(tool), kde);
        break;
    }
}

QCoro::Task<bool> systemProxyPointsAt(QString host, int port)
{
    // One run lists the mode and every proxy's host and port, one "schema key value" a line:
    //   org.gnome.system.proxy mode 'manual'
    //   org.gnome.system.proxy.http host '127.0.0.1'
    //   org.gnome.system.proxy.http port 20780
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        co_return false;
    QProcess process;
    process.setProgram(gsettings);
    process.setArguments({QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!co_await qCoro(process).start())
        co_return false;
    if (!co_await qCoro(process).waitForFinished(std::chrono::seconds(5))) {
        process.kill();
        co_return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return false;

    QHash<QString, QString> values; // "mode", "http host", "socks port", ...
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QList<QStringView> parts = line.split(u' ');
        if (parts.size() < 3 || !parts[0].startsWith(u"org.gnome.system.proxy"))
            continue;
        QStringView value = line.sliced(parts[0].size() + parts[1].size() + 2).trimmed();
        if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
            value = value.sliced(1, value.size() - 2);
        // The rest of the schema name becomes the key's prefix: ".http" turns into "http ", giving
        // "http host", while the bare schema leaves it empty, giving "mode".
        QString kind = parts[0].sliced(qsizetype(sizeof("org.gnome.system.proxy") - 1)).toString();
        if (kind.startsWith(u'.'))
            kind = kind.mid(1) + QLatin1Char(' ');
        values.insert(kind + parts[1].toString(), value.toString());
    }
    if (values.value(QStringLiteral("mode")) != u"manual")
        co_return false;
    // sing-box always writes the HTTP proxy (and FTP, HTTPS, SOCKS with it). Any of them set
    // to another address means the user has changed it since: not ours any more.
    const QString wantedPort = QString::number(port);
    for (const char *kind : {"http", "https", "ftp", "socks"}) {
        const QString prefix = QLatin1String(kind) + QLatin1Char(' ');
        const QString kindHost = values.value(prefix + QStringLiteral("host"));
        const bool here = kindHost == host && values.value(prefix + QStringLiteral("port")) == wantedPort;
        const bool required = qstrcmp(kind, "http") == 0;
        if (!here && (required || !kindHost.isEmpty()))
            co_return false;
    }
    co_return true;
}

bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    // The temporary file lies beside the target because rename() cannot cross file systems.
    // O_TRUNC clears what an interrupted write left, and O_NOFOLLOW refuses a symbolic link under
    // that name.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Reads errno, so it has to run before any call that may change it.
    auto failed = [&](const char *what) {
        if (error)
            *error = QStringLiteral("Cannot %1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    if (fd < 0)
        return failed("create");
    // An older file may have been created with wider permissions.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        // A write may take only part: after 4096 of 10000 bytes, the next round offers the
        // remaining 5904.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (n == 0)
            errno = EIO; // nothing written and no reason given
        done += n > 0 ? n : 0;
    }
    // No fsync: the file is written anew at every start, and the rename alone keeps readers
    // from ever seeing half of it. A file system may report a failed write only at close.
    int savedErrno = errno;
    // close() may overwrite errno, so the reason of an earlier failure is kept and wins over one
    // from close().
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        // With ok still true it was rename() that failed, and errno is its own. The message is
        // made before unlink() can change it.
        errno = ok ? errno : savedErrno;
        failed("write");
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool isProcessRunningWith(qint64 pid, const QString &marker)
{
    // Signal 0 delivers nothing and only tests that the process can be signalled. Zero and
    // negative numbers would address process groups.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    // Arguments are separated by NUL bytes and compared whole, so a marker "/a/config.json" does
    // not match "/a/config.json.bak".
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    const QByteArray wanted = QFile::encodeName(marker);
    return std::any_of(arguments.begin(), arguments.end(), [&](const QByteArray &a) { return a == wanted; });
}

QList<qint64> processesRunningWith(const QStringList &arguments)
{
    QList<QByteArray> wanted;
    for (const QString &argument : arguments)
        wanted << QFile::encodeName(argument);
    QList<qint64> found;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // /proc also has folders such as "sys" and "net", which are not numbers.
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == self)
            continue;
        // A process that ended meanwhile, or one of another user, reads as nothing.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> held = cmdline.readAll().split('\0');
        // Order and position do not matter. An empty `arguments` holds for every process that
        // could be read.
        if (std::all_of(wanted.begin(), wanted.end(), [&](const QByteArray &a) { return held.contains(a); }))
            found << pid;
    }
    return found;
}

// `pid` must be positive here and in killProcess: kill() takes zero and negative numbers as
// groups.
void terminateProcess(qint64 pid) { ::kill(pid_t(pid), SIGTERM); }

// SIGKILL cannot be caught, so the process gets no chance to clean up after itself.
void killProcess(qint64 pid) { ::kill(pid_t(pid), SIGKILL); }

namespace {
// A pidfd becomes readable when its process ends.
class ProcessEndWatch : public QObject {
public:
    // Takes over `fd`, which the destructor closes.
    ProcessEndWatch(int fd, std::function<void()> ended)
        : m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read)
        , m_ended(std::move(ended))
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            // The descriptor stays readable once the process has ended, so an enabled notifier
            // would fire again and again.
            m_notifier.setEnabled(false);
            // Told once, and outside the notifier's own signal: whoever is told may destroy
            // this watch at once.
            QMetaObject::invokeMethod(this, [this] {
                // The callback is moved into a local first, so it outlives the watch if it
                // destroys it. A watch destroyed before this queued call runs takes the call with
                // it.
                if (auto ended = std::exchange(m_ended, nullptr))
                    ended();
            }, Qt::QueuedConnection);
        });
    }
    ~ProcessEndWatch() override
    {
        // The notifier member is destroyed only after this body, so it must stop watching before
        // the descriptor is closed.
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }

private:
    int m_fd;
    QSocketNotifier m_notifier;
    std::function<void()> m_ended;
};
} // namespace

std::unique_ptr<QObject> watchProcessEnd(qint64 pid, std::function<void()> ended)
{
#ifdef SYS_pidfd_open
    if (pid <= 0)
        return nullptr;
    // Called by number, so the C library needs no wrapper for it.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return nullptr;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::make_unique<ProcessEndWatch>(fd, std::move(ended));
#else
    // The system headers lack the call's number, so the caller gets the same null as for a process
    // that cannot be watched.
    Q_UNUSED(pid);
    Q_UNUSED(ended);
    return nullptr;
#endif
}

} // namespace velmora::platform
