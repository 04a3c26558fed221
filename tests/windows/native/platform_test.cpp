// The Windows platform layer against the real Win32 calls: the DPAPI secure store's files,
// the current user's proxy settings in the registry, the folders Velmora keeps its files in,
// and console stop requests. It changes only the current user's Internet Settings (restored
// afterwards) and files under the user's own application data folders.
#include "core/failure.h"
#include "core/preferences.h"
#include "core/settingkeys.h"
#include "platform/platform.h"
#include "runtask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

using namespace velmora;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

// Turns backslashes into forward slashes so the result can be compared with the paths Qt builds.
// An unset variable gives an empty string, which is why the folder test asserts on both variables
// first.
QString envFolder(const char *name) { return QDir::fromNativeSeparators(qEnvironmentVariable(name)); }

// Relative to HKEY_CURRENT_USER, which each registry call here passes separately, so no key handle
// has to be opened or closed.
const wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A value under the current user's Internet Settings, as it was before the test: put back
// (or deleted again) when the test ends.
class SavedValue {
public:
    explicit SavedValue(const wchar_t *name) : m_name(name)
    {
        // The size goes in as the buffer's capacity in bytes (4096) and comes back as the number
        // of bytes stored. It is kept with the type, so the destructor can write the value back
        // without knowing what it means.
        DWORD type = 0, size = sizeof m_data;
        m_present = RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_ANY, &type, m_data, &size) == ERROR_SUCCESS;
        m_type = type;
        m_size = size;
    }
    ~SavedValue()
    {
        if (m_present)
            RegSetKeyValueW(HKEY_CURRENT_USER, kInternetSettings, m_name, m_type, m_data, m_size);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kInternetSettings, m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object. The fixture passes string
    // literals, which do.
    const wchar_t *m_name;
    bool m_present = false;
    DWORD m_type = 0, m_size = 0;
    BYTE m_data[4096] = {};
};

// An empty optional deletes the value instead of writing a blank one. That lets a test tell
// "switched off" (0) from "no switch at all".
void setProxy(std::optional<DWORD> enable, std::optional<std::wstring> server)
{
    if (enable)
        RegSetKeyValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", REG_DWORD, &*enable, sizeof(DWORD));
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable");
    if (server)
        RegSetKeyValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyServer", REG_SZ, server->c_str(),
                        DWORD((server->size() + 1) * sizeof(wchar_t)));
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyServer");
}

// Gives nullopt when the value is missing and also when it is not a REG_DWORD, so a result of 0
// means that a real zero is stored.
std::optional<DWORD> proxyEnable()
{
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// The members save both values before the test body runs and put them back when GoogleTest
// destroys the fixture. This also happens when an ASSERT leaves the body early, so the tests need
// no cleanup of their own. Any further value a test changes needs a SavedValue here.
class SystemProxy : public ::testing::Test {
    SavedValue m_enable{L"ProxyEnable"};
    SavedValue m_server{L"ProxyServer"};
};

} // namespace

TEST_F(SystemProxy, OnlyAProxySwitchedOnAndWhollyAtOurAddressIsOurs)
{
    struct Case {
        const char *what;
        std::optional<DWORD> enable;
        std::optional<std::wstring> server;
        bool ours;
    };
    // The rows that fail each break one condition. "a longer port" holds the whole expected
    // address as a prefix (20780 within 207801), so comparing only the start would wrongly accept
    // it. The last row has one matching entry, which is not enough: every protocol's entry has to
    // match.
    const Case cases[] = {
        {"alone", 1, L"127.0.0.1:20780", true},
        {"with a scheme", 1, L"http://127.0.0.1:20780", true},
        {"every protocol's entry", 1, L"http=127.0.0.1:20780;https=127.0.0.1:20780", true},
        {"switched off", 0, L"127.0.0.1:20780", false},
        {"no switch at all", std::nullopt, L"127.0.0.1:20780", false},
        {"no server", 1, std::nullopt, false},
        {"another port", 1, L"127.0.0.1:20781", false},
        {"a longer port", 1, L"127.0.0.1:207801", false},
        {"another host", 1, L"10.0.0.1:20780", false},
        {"one protocol elsewhere", 1, L"http=127.0.0.1:20780;https=proxy.example.org:8080", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Writes or deletes both values for each row, so nothing is left over from the row before.
        setProxy(c.enable, c.server);
        EXPECT_EQ(runTask(platform::systemProxyPointsAt(QStringLiteral("127.0.0.1"), 20780)), c.ours);
    }
}

TEST_F(SystemProxy, ResetSwitchesItOffAndItIsNoLongerOurs)
{
    setProxy(1, L"127.0.0.1:20780");
    // Establishes that the proxy counts as ours beforehand. Without this, the check after the
    // reset could pass even if the reset did nothing.
    ASSERT_TRUE(runTask(platform::systemProxyPointsAt(QStringLiteral("127.0.0.1"), 20780)));
    runTask(platform::resetSystemProxy());
    // The switch must be present and zero. A deleted value would read as nullopt and fail here.
    EXPECT_EQ(proxyEnable(), std::optional<DWORD>(0));
    EXPECT_FALSE(runTask(platform::systemProxyPointsAt(QStringLiteral("127.0.0.1"), 20780)));
    // Nothing else changes: a later reset is harmless too.
    runTask(platform::resetSystemProxy());
    EXPECT_EQ(proxyEnable(), std::optional<DWORD>(0));
}

TEST(WindowsFolders, PreferencesRoamAndWorkingFilesStayOnThisComputer)
{
    ASSERT_FALSE(envFolder("APPDATA").isEmpty());
    ASSERT_FALSE(envFolder("LOCALAPPDATA").isEmpty());
    // Compared in lower case because Windows paths ignore case. The two "Velmora" parts match the
    // organization and application names that the test's main() sets.
    EXPECT_EQ(platform::preferencesFolder().toLower(), (envFolder("APPDATA") + QStringLiteral("/Velmora/Velmora")).toLower());
    const QString working = platform::workingFolder();
    EXPECT_EQ(working.toLower(), (envFolder("LOCALAPPDATA") + QStringLiteral("/Velmora")).toLower());
    EXPECT_TRUE(QDir(working).exists()) << "the working folder is created when asked for";
    const auto place = platform::instancePlace();
    EXPECT_EQ(place.lockFile, QDir(working).filePath(QStringLiteral("velmora.lock")));
    EXPECT_TRUE(place.serverName.startsWith(QStringLiteral("velmora-"))) << place.serverName.toStdString();
    // 8 is the length of "velmora-", which leaves 24 characters after the prefix and 32 in all.
    EXPECT_EQ(place.serverName.size(), 8 + 24);
    EXPECT_EQ(platform::singBoxExecutable(), QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sing-box.exe")));
}

TEST(WindowsFolders, ThePreferencesFileIsWrittenAndReplacedWhereVelmoraReadsIt)
{
    const QString path = QDir(platform::preferencesFolder()).filePath(QStringLiteral("preferences.json"));
    // Starts without a file, so that the first write has to create it and the second has to
    // replace it.
    QFile::remove(path);
    {
        // The block ends the use of this object before the file is opened again, so the values
        // checked below come from a second open() and not from the first object's memory.
        auto prefs = runTask(Preferences::open(path));
        runTask(prefs->setBool(keys::ipv6, true));
        // A second write replaces the file that is already there (a rename over an existing
        // file is what differs on Windows).
        runTask(prefs->setString(keys::proxyMode, QStringLiteral("secure")));
    }
    ASSERT_TRUE(QFile::exists(path));
    auto again = runTask(Preferences::open(path));
    EXPECT_EQ(again->getBool(keys::ipv6), std::optional<bool>(true));
    EXPECT_EQ(again->getString(keys::proxyMode), std::optional<QString>(QStringLiteral("secure")));
    // Hidden files are listed too, so a leftover temporary file shows up even if it is hidden. The
    // check also needs the folder to hold no other file before the test.
    EXPECT_EQ(QDir(platform::preferencesFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("preferences.json")})
        << "no temporary file is left behind";
    QFile::remove(path);
}

TEST(WindowsFolders, APrivateFileIsReplacedWholeAndAMissingFolderIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    {
        // The block closes the old file before it is replaced, because on Windows an open handle
        // can stop another file from taking its place.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Much longer than the 14 bytes that replace it. If the new text were written over the
        // start without truncating, the remaining x characters would make the comparison below
        // fail.
        old.write(QByteArray(4096, 'x'));
    }
    QString error;
    ASSERT_TRUE(platform::writePrivateFile(path, "{\"short\":true}", &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{\"short\":true}");
    // The folder "missing" is not created by the test, so the write has nowhere to go. It must
    // return false and explain itself in error.
    EXPECT_FALSE(platform::writePrivateFile(dir.filePath(QStringLiteral("missing/config.json")), "{}", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DpapiStore, KeepsEachValueEncryptedInAFileOfItsOwn)
{
    auto store = platform::createSecureStore();
    // The ü makes the round trip cover text outside ASCII as well.
    const QString secret = QStringLiteral("trojan://pa55-word@jp.example.org:443#jp1 ü");
    runTask(store->write(QStringLiteral("velmora-test-file"), secret));
    const QString path = envFolder("LOCALAPPDATA") + QStringLiteral("/Velmora/secure/velmora-test-file.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QByteArray blob = file.readAll();
    file.close();
    EXPECT_FALSE(blob.contains("pa55-word")) << "the file holds no plain text";
    EXPECT_EQ(runTask(store->read(QStringLiteral("velmora-test-file"))), std::optional<QString>(secret));

    // A damaged file reads as nothing rather than as garbage.
    blob[blob.size() - 5] = char(blob[blob.size() - 5] ^ 0x40);
    // The blob goes back at its old length with a single bit flipped in the fifth byte from the
    // end, so read() has to notice altered content, not a shortened file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(blob);
    file.close();
    EXPECT_EQ(runTask(store->read(QStringLiteral("velmora-test-file"))), std::nullopt);
    runTask(store->remove(QStringLiteral("velmora-test-file")));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DpapiStore, RefusesKeysThatAreNoPlainFileName)
{
    auto store = platform::createSecureStore();
    // These hold a step to the parent folder, a backslash separator and a drive-like colon; the
    // last key is empty. Used as file names, the first three could lead outside the store's folder
    // or name something other than a plain file.
    for (const QString &key : {QStringLiteral("../escape"), QStringLiteral("a\\b"), QStringLiteral("c:x"), QString()}) {
        SCOPED_TRACE(key.toStdString());
        // The two calls refuse differently: write() throws, so a value that was not stored cannot
        // go unnoticed, while read() answers as it does for a damaged value.
        EXPECT_THROW(runTask(store->write(key, QStringLiteral("v"))), Failure);
        EXPECT_EQ(runTask(store->read(key)), std::nullopt);
    }
}

TEST(NetworkMode, OnlyTheExactValueOneForcesTheLocalProxy)
{
    qputenv("VELMORA_FORCE_PROXY", "1");
    EXPECT_EQ(platform::chooseDesktopNet(platform::singBoxExecutable()), DesktopNet::SystemProxy);
    qputenv("VELMORA_FORCE_PROXY", "yes");
    // The unforced answer depends on the computer, so it is not compared with a fixed mode. It
    // only has to equal the answer given with the variable unset.
    const DesktopNet unforced = platform::chooseDesktopNet(platform::singBoxExecutable());
    // Unset before the comparison, which needs the answer without the variable, and so that the
    // setting does not reach later tests.
    qunsetenv("VELMORA_FORCE_PROXY");
    EXPECT_EQ(unforced, platform::chooseDesktopNet(platform::singBoxExecutable()));
}

// Last: it hands Ctrl+C to this process's console.
TEST(StopRequest, CtrlCReachesTheEventLoopOnce)
{
    int stops = 0;
    ASSERT_TRUE(platform::onStopRequest([&stops] { ++stops; }));
    EXPECT_FALSE(platform::onStopRequest([] {})) << "once per process";
    // Group 0 sends the event to the processes that share this console. The call fails when there
    // is none, and the test is then skipped, not failed.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        GTEST_SKIP() << "no console to send Ctrl+C through (error " << GetLastError() << ")";
    // Windows delivers the event on a thread of its own, so the count may still be 0 when the call
    // above returns. Waiting gives the callback time to arrive.
    EXPECT_TRUE(waitUntil([&] { return stops == 1; }));
}
