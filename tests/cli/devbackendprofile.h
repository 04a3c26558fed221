#pragma once

// What the end-to-end tests of velmora-cli against velmora-dev-backend share: the backend as
// a real process on a free loopback port with a fresh data folder, and each computer a
// profile of its own: a throwaway home (settings) and its own keyring, a GNOME Keyring in a
// private D-Bus session started for every run (tools/test/with-keyring.sh) on a keyring file
// kept in that home, so a session outlives the process as it does on a desktop, and two
// profiles are two devices.

#include "core/json.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace velmora::clitest {

using velmora::Json;

inline constexpr int kWaitMs = 60000; // what any one wait may take before the case fails

struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline Json parsed(const QByteArray &text) { return Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false); }

// velmora-dev-backend on 127.0.0.1, a free port; one-time codes are read from its stderr.
class DevBackend {
public:
    explicit DevBackend(const QStringList &options = {})
    {
        m_process.start(qEnvironmentVariable("VELMORA_DEV_BACKEND"),
                        QStringList{QStringLiteral("--data"), m_data.path(), QStringLiteral("--port"), QStringLiteral("0")} + options);
        QByteArray first;
        QDeadlineTimer deadline(kWaitMs);
        while (!first.contains('\n') && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            first += m_process.readAllStandardOutput();
        }
        const QByteArray line = first.left(first.indexOf('\n')).trimmed();
        if (line.startsWith("listening http://127.0.0.1:"))
            m_url = QString::fromLatin1(line.mid(int(qstrlen("listening "))));
        m_process.setReadChannel(QProcess::StandardError);
    }
    ~DevBackend() { stop(); }
    DevBackend(const DevBackend &) = delete;
    DevBackend &operator=(const DevBackend &) = delete;

    const QString &url() const { return m_url; }

    // The account's share links, read by the backend at every configuration fetch.
    void setServers(const QString &email, const QByteArray &links)
    {
        QDir(m_data.path()).mkpath(QStringLiteral("servers"));
        QFile file(m_data.filePath(QStringLiteral("servers/%1.txt").arg(email)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(links);
    }

    // The next code sent to `email` after the ones taken before; none when none comes.
    std::optional<QString> takeCode(const QString &email)
    {
        const QByteArray prefix = "code " + email.toUtf8() + ' ';
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            m_err += m_process.readAllStandardError();
            while (true) {
                const qsizetype end = m_err.indexOf('\n', m_taken);
                if (end < 0)
                    break;
                const QByteArray line = m_err.mid(m_taken, end - m_taken).trimmed();
                m_taken = end + 1;
                if (line.startsWith(prefix))
                    return QString::fromLatin1(line.mid(prefix.size()));
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(100);
        }
        return std::nullopt;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    QString m_url;
    QByteArray m_err;
    qsizetype m_taken = 0;
};

// One computer: its home and keyring. Each run is a new velmora-cli process.
class Profile {
public:
    Profile() { QDir(m_home.path()).mkpath(QStringLiteral("home")); }

    QString settingsFile() const { return m_home.filePath(QStringLiteral("home/.config/Velmora/Velmora/preferences.json")); }

    // velmora-cli started with `args`; standard input stays open for the caller.
    void start(QProcess &process, const QStringList &args, const QStringList &extraEnvironment = {})
    {
        // A runtime folder per run: the keyring daemon of the run before may still be ending.
        const QString runtime = m_home.filePath(QStringLiteral("run%1").arg(++m_runs));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString home = m_home.filePath(QStringLiteral("home"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_KEEP_HOME"), QStringLiteral("1"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        for (const QString &entry : extraEnvironment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("VELMORA_WITH_KEYRING"),
                      QStringList{qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli")} + args);
    }

    Result run(const QStringList &args, const QByteArray &input = {}, const QStringList &extraEnvironment = {})
    {
        QProcess process;
        start(process, args, extraEnvironment);
        process.write(input);
        process.closeWriteChannel();
        return finish(process);
    }

    static Result finish(QProcess &process)
    {
        if (!process.waitForFinished(kWaitMs)) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

private:
    QTemporaryDir m_home;
    int m_runs = 0;
};

// `account sign-in` as a person does it: the code from the backend's mail (its stderr) typed
// in; at the device limit `chooseRemoval` picks, from the devices printed, the one to remove.
inline Result signIn(Profile &profile, DevBackend &backend, const QString &api, const QString &email,
              const std::function<QByteArray(const Json &devices)> &chooseRemoval = {})
{
    QProcess process;
    profile.start(process, {QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("sign-in"),
                            QStringLiteral("--email"), email});
    if (const auto code = backend.takeCode(email.trimmed().toLower()))
        process.write(code->toLatin1() + '\n');
    if (chooseRemoval) {
        QByteArray shown;
        QDeadlineTimer deadline(kWaitMs);
        while (!parsed(shown).is_array() && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            shown += process.readAllStandardOutput();
        }
        const Json devices = parsed(shown);
        const QByteArray removal = devices.is_array() ? chooseRemoval(devices) : QByteArray();
        if (!removal.isEmpty())
            process.write(removal + '\n');
        process.closeWriteChannel(); // no removal given: the end of the input
        Result result = Profile::finish(process);
        result.out.prepend(shown);
        return result;
    }
    process.closeWriteChannel();
    return Profile::finish(process);
}

} // namespace velmora::clitest
