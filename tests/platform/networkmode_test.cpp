#include "filesizelimit.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

using namespace velmora;

namespace {
struct ForceProxy {
    explicit ForceProxy(const char *value) { value ? qputenv("VELMORA_FORCE_PROXY", value) : qunsetenv("VELMORA_FORCE_PROXY"); }
    ~ForceProxy() { qunsetenv("VELMORA_FORCE_PROXY"); }
};

// A file whose security.capability grants CAP_NET_ADMIN (permitted and effective), as
// `setcap cap_net_admin+ep` writes it.
bool grantNetAdmin(const QString &path)
{
    const unsigned char v2[20] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00};
    return ::setxattr(QFile::encodeName(path).constData(), "security.capability", v2, sizeof v2, 0) == 0;
}
} // namespace

TEST(NetworkMode, OnlyTheExactValueOneForcesTheLocalProxy)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("sing-box"));
    QFile(plain).open(QIODevice::WriteOnly);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char *force;
        DesktopNet expected;
    };
    const Case cases[] = {
        {"1", DesktopNet::SystemProxy},
        {"true", root ? DesktopNet::Tun : DesktopNet::SystemProxy},
        {"yes", root ? DesktopNet::Tun : DesktopNet::SystemProxy},
        {nullptr, root ? DesktopNet::Tun : DesktopNet::SystemProxy},
    };
    for (const Case &c : cases) {
        ForceProxy force(c.force);
        EXPECT_EQ(platform::chooseDesktopNet(plain), c.expected) << (c.force ? c.force : "(unset)");
    }
}

TEST(NetworkMode, ASingBoxWithTheNetworkCapabilityGetsTun)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "as root TUN is chosen anyway; the capability matters for a normal user";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sing-box"));
    QFile(file).open(QIODevice::WriteOnly);
    if (!grantNetAdmin(file))
        GTEST_SKIP() << "this file system or user cannot set capabilities";
    ForceProxy force(nullptr);
    EXPECT_EQ(platform::chooseDesktopNet(file), DesktopNet::Tun);
}

TEST(PrivateFile, IsReplacedWholeAndReadableByTheUserOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    QString error;
    ASSERT_TRUE(platform::writePrivateFile(path, "{\"short\":true}", &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{\"short\":true}");
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    EXPECT_FALSE(platform::writePrivateFile(dir.filePath(QStringLiteral("missing/config.json")), "{}", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing/config.json"))) << error.toStdString();
}

TEST(PrivateFile, AWriteTheSystemRefusesLeavesTheOldFileAndNoTemporaryOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("{\"old\":true}");
    }
    // Sizes that fit nowhere, and one that fits only in part (a short write first).
    for (const qsizetype size : {qsizetype(100), qsizetype(40000)}) {
        QString error;
        {
            const test::FileSizeLimit limit(32);
            EXPECT_FALSE(platform::writePrivateFile(path, QByteArray(size, 'n'), &error));
        }
        EXPECT_EQ(error, QStringLiteral("Cannot write %1: File too large").arg(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "{\"old\":true}");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"config.json"});
    }
}
