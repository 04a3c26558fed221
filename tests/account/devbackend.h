#pragma once

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {

// The real development backend as a child process on a free loopback port, with a data
// folder of its own; the one-time codes it prints are read from its standard error.
class DevBackend {
public:
    explicit DevBackend(QStringList extra = {}, QString dataDir = {})
        : m_dataDir(dataDir.isEmpty() ? m_ownDir.path() : std::move(dataDir))
    {
        m_process.setProgram(QString::fromLocal8Bit(qgetenv("VELMORA_DEV_BACKEND")));
        m_process.setArguments(QStringList{QStringLiteral("--data"), m_dataDir, QStringLiteral("--port"), QStringLiteral("0")} + extra);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_stderr += m_process.readAllStandardError(); });
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            ADD_FAILURE() << "velmora-dev-backend did not start: " << m_process.errorString().toStdString();
            return;
        }
        QByteArray out;
        while (!out.contains('\n') && m_process.waitForReadyRead(10000))
            out += m_process.readAllStandardOutput();
        const auto match = QRegularExpression(QStringLiteral("^listening (https?://127\\.0\\.0\\.1:\\d+)")).match(QString::fromUtf8(out));
        if (!match.hasMatch())
            ADD_FAILURE() << "no listening line: " << out.toStdString();
        m_url = match.captured(1);
    }
    ~DevBackend() { stop(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    const QString &url() const { return m_url; }
    const QString &dataDir() const { return m_dataDir; }

    // The last code the backend made for `email` (waits a little for its line).
    QString codeFor(const QString &email)
    {
        const QRegularExpression line(QStringLiteral("code %1 (\\d{6})").arg(QRegularExpression::escape(email)));
        for (int i = 0; i < 100; ++i) {
            m_process.waitForReadyRead(50);
            m_stderr += m_process.readAllStandardError();
            QString last;
            auto it = line.globalMatch(QString::fromUtf8(m_stderr));
            while (it.hasNext())
                last = it.next().captured(1);
            if (!last.isEmpty())
                return last;
        }
        ADD_FAILURE() << "no code for " << email.toStdString();
        return {};
    }

    // The share links the account `email` gets as its servers.
    void setServers(const QString &email, const QByteArray &links)
    {
        QDir(m_dataDir).mkpath(QStringLiteral("servers"));
        QFile file(QDir(m_dataDir).filePath(QStringLiteral("servers/%1.txt").arg(email)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(links);
    }

private:
    QTemporaryDir m_ownDir;
    QString m_dataDir;
    QProcess m_process;
    QByteArray m_stderr;
    QString m_url;
};

} // namespace velmora::test
