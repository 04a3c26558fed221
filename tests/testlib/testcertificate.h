#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace velmora::test {

// A throwaway self-signed certificate for 127.0.0.1 (made by openssl for this test run),
// its key, and the server configuration that presents them. Nothing trusts it until a test
// says so (TrustedForThisProcess), or a process is given its folder (caFolder: the
// certificate under its subject-hash name, as /etc/ssl/certs holds certificates).
class TestCertificate {
public:
    TestCertificate()
    {
        const QString certPath = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString keyPath = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), keyPath,
                       QStringLiteral("-out"), certPath});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            m_error = QString::fromLocal8Bit(openssl.readAllStandardError());
            return;
        }
        m_certificate = QSslCertificate::fromPath(certPath).value(0);
        QFile key(keyPath);
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(&key, QSsl::Ec);
        m_certPath = certPath;
        // The folder form: "<subject hash>.0", as OpenSSL looks certificates up.
        QProcess hash;
        hash.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                                               QStringLiteral("-in"), certPath});
        if (hash.waitForFinished(30000) && hash.exitCode() == 0) {
            QDir().mkpath(m_dir.filePath(QStringLiteral("ca")));
            QFile::copy(certPath, m_dir.filePath(QStringLiteral("ca/%1.0").arg(QString::fromLatin1(hash.readAllStandardOutput().trimmed()))));
        }
    }

    bool ok() const { return !m_certificate.isNull() && !m_key.isNull(); }
    const QString &error() const { return m_error; }
    const QSslCertificate &certificate() const { return m_certificate; }
    const QString &certificatePath() const { return m_certPath; }
    QString caFolder() const { return m_dir.filePath(QStringLiteral("ca")); }

    QSslConfiguration serverConfiguration() const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_certificate);
        tls.setPrivateKey(m_key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        return tls;
    }

private:
    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QString m_certPath;
    QString m_error;
};

// Trusts `certificate` in this process only (the default TLS configuration's CA list, which
// every request made meanwhile starts from), until it goes.
class TrustedForThisProcess {
public:
    explicit TrustedForThisProcess(const QSslCertificate &certificate)
        : m_before(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_before;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedForThisProcess() { QSslConfiguration::setDefaultConfiguration(m_before); }
    TrustedForThisProcess(const TrustedForThisProcess &) = delete;
    TrustedForThisProcess &operator=(const TrustedForThisProcess &) = delete;

private:
    QSslConfiguration m_before;
};

} // namespace velmora::test
