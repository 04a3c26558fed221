// The platform's URL launcher, for real: a throwaway desktop profile in which a small
// handler program is the default for mailto: and https: addresses, as xdg-mime registers
// it. Runs in a real X11 session (Xvfb): Qt hands addresses to xdg-open only there.

#include "platform/platform.h"
#include "runtask.h"
#include "support/report.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::waitUntil;

namespace {

class RealUrlLauncher : public ::testing::Test {
protected:
    QTemporaryDir home;
    QString received = home.filePath(QStringLiteral("received"));

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        const QDir dir(home.path());
        for (const char *sub : {"data/applications", "config", "cache"})
            ASSERT_TRUE(dir.mkpath(QLatin1String(sub)));
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
        qunsetenv("XDG_CURRENT_DESKTOP"); // xdg-open's own generic way, with the registered handler
        qunsetenv("DESKTOP_SESSION");
        qunsetenv("BROWSER");

        // The handler writes the address it was given, then renames the file into place, so a
        // reader never sees half of it.
        const QString script = dir.filePath(QStringLiteral("handler.sh"));
        writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(received));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(dir.filePath(QStringLiteral("data/applications/velmora-test-handler.desktop")),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Velmora test handler\nExec=%1 %u\n"
                                 "MimeType=x-scheme-handler/mailto;x-scheme-handler/https;\nNoDisplay=true\n")
                      .arg(script));
        for (const char *type : {"x-scheme-handler/mailto", "x-scheme-handler/https"}) {
            QProcess mime;
            mime.start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("velmora-test-handler.desktop"), QLatin1String(type)});
            ASSERT_TRUE(mime.waitForFinished(20000)) << "xdg-mime (package xdg-utils) is needed";
            ASSERT_EQ(mime.exitCode(), 0) << mime.readAllStandardError().toStdString();
        }
    }
    static void writeFile(const QString &path, const QString &text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    QByteArray openAndReceive(const QUrl &url)
    {
        QFile::remove(received);
        EXPECT_TRUE(platform::createUrlLauncher()->open(url));
        if (!waitUntil([&] { return QFile::exists(received); }, 20000))
            return "(nothing received)";
        QFile file(received);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
};

} // namespace

TEST_F(RealUrlLauncher, TheDefaultMailProgramReceivesTheSupportAddressIntact)
{
    // A body with everything the encoding must carry: line breaks, the kept marks, an at sign,
    // non-ASCII text and an emoji.
    const QString body = QStringLiteral("\n\nDescribe the problem here:\n\n\nAccount: li.wei@example.com\n"
                                        "Server: Z\u00fcrich (it's \"fast\") \u4e2d\u6587 \U0001F600 100% & more");
    const QUrl mail = supportMailUrl(QStringLiteral("help@velmora.test"), body);
    EXPECT_EQ(openAndReceive(mail), mail.toEncoded());
}

TEST_F(RealUrlLauncher, TheDefaultBrowserReceivesTheChatAddress)
{
    const QUrl chat = liveChatUrl(QStringLiteral("chat.example.test"), QStringLiteral("6f1d2b7e-93a4-4c58-b0e2-5a7c19d4e8f3"),
                                  QStringLiteral("li.wei@example.com"));
    EXPECT_EQ(openAndReceive(chat), chat.toEncoded());
}
