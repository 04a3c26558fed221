/*
 * Exercises the JSON settings store on real files in a temporary folder: reading, writing, refused
 * writes and destruction with writes pending. A setter changes the value in memory at once and
 * returns a task that ends when the file is written or throws Failure; runTask drives such a task
 * to its end so that the file can be checked. A file that cannot be used counts as empty, and its
 * bytes are set aside before a write replaces them.
 */
#include "core/failure.h"
#include "core/preferences.h"
#include "runtask.h"

#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include "filesizelimit.h"
#endif

using namespace velmora;
using velmora::test::runTask;

namespace {

// Gives a test its own folder, removed with the fixture. The settings path lies in a subfolder
// that does not exist at first, so a test that saves without calling writeFile also relies on the
// store to create it.
class PreferencesTest : public ::testing::Test {
protected:
    // Has to stay above path, whose initialiser uses it: members are initialised in the order of
    // declaration.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Velmora/preferences.json"));

    // Creates the folder first, which QFile does not do. A failed ASSERT_TRUE leaves only this
    // helper, not the test that called it.
    void writeFile(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // An absent file and an empty one both give empty bytes; a check that must tell them apart
    // asks QFile::exists.
    QByteArray readFile() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    Json fileJson() const { return Json::parse(readFile().toStdString()); }
    std::unique_ptr<Preferences> open() { return runTask(Preferences::open(path)); }
};

} // namespace

TEST_F(PreferencesTest, UnusableFilesStartEmptyAndAreKeptAsideAtTheFirstWrite)
{
    // The last two hold a readable "ipv6":true that must be given up as well: a file is used whole
    // or not at all. The garbage case needs its explicit length, because its first byte is zero
    // and would end a C string.
    const QByteArray cases[] = {
        R"({"onboarded": tr)",            // truncated
        R"(["onboarded", true])",         // not an object
        "42",
        QByteArray("\x00\xff\xfe{\"a\":", 7), // binary garbage
        "{\"email\": \"\xc3\x28\"}",      // invalid UTF-8
        QByteArray(200000, '['),           // deep nesting, cut short
        // Deep nesting that is valid JSON: copying or writing it back overflowed the stack.
        "{\"ipv6\":true,\"x\":" + QByteArray(80000, '[') + QByteArray(80000, ']') + "}",
        "{\"ipv6\":true,\"x\":" + QByteArray(80000, '{').replace("{", "{\"k\":") + "1" + QByteArray(80000, '}') + "}",
    };
    for (const QByteArray &bytes : cases) {
        // Only the first 20 bytes label the case, as some inputs are hundreds of thousands of
        // bytes long.
        SCOPED_TRACE(bytes.left(20).toStdString());
        // A fresh folder per case keeps the count of set-aside files at one. Changing the path
        // member makes the fixture's helpers follow.
        QTemporaryDir caseDir;
        path = caseDir.filePath(QStringLiteral("Velmora/preferences.json"));
        writeFile(bytes);
        auto prefs = open();
        EXPECT_FALSE(prefs->getBool(keys::onboarded).has_value());
        EXPECT_FALSE(prefs->getBool(keys::ipv6).has_value());
        // Opening alone must leave the bad file as it is.
        EXPECT_EQ(readFile(), bytes);

        runTask(prefs->setBool(keys::onboarded, true));
        // The file is valid again by now, so this second write must not set anything aside.
        runTask(prefs->setBool(keys::ipv6, false));
        EXPECT_EQ(fileJson(), Json::parse(R"({"onboarded":true,"ipv6":false})"));
        // Kept once, byte for byte, before the first write replaced it.
        const QDir folder = QFileInfo(path).dir();
        const QStringList kept = folder.entryList({QStringLiteral("preferences.json.broken-*")}, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        QFile keptFile(folder.filePath(kept[0]));
        ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(keptFile.readAll(), bytes);
    }
}

TEST_F(PreferencesTest, AnEmptyFileHoldsNothingToKeep)
{
    // Zero bytes are not JSON either, but there is no data in them to lose, so no .broken file may
    // appear beside the settings.
    writeFile("");
    auto prefs = open();
    runTask(prefs->setBool(keys::onboarded, true));
    EXPECT_EQ(fileJson(), Json::parse(R"({"onboarded":true})"));
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"preferences.json"});
}

TEST_F(PreferencesTest, AnUnreadableFileIsKeptEvenWhenTheFirstWriteFailsAndOnlyOnce)
{
    const QByteArray bytes = R"({"onboarded": true, "email": "me@example.org", )";
    writeFile(bytes);
    auto prefs = open();
    QStringList told;
    QObject::connect(prefs.get(), &Preferences::saveFailed, [&told](const QString &message) { told << message; });
    const QDir folder = QFileInfo(path).dir();
#ifdef Q_OS_UNIX
    {
        // The unreadable text is 47 bytes, under the limit of 64, while the address alone has 112
        // characters. The block ends the limit before the next write.
        const velmora::test::FileSizeLimit limit(64); // the copy fits, the new settings do not
        EXPECT_THROW(runTask(prefs->setString(keys::email, QString(100, u'a') + QStringLiteral("@example.org"))), Failure);
    }
    EXPECT_EQ(told, QStringList{QStringLiteral("Could not save settings: File too large")});
    EXPECT_EQ(readFile(), bytes);
#endif
    // Where the limit was used, this is the second attempt and a copy already exists; copying
    // again would make the count below two. Elsewhere it is simply the first write.
    runTask(prefs->setBool(keys::ipv6, true));
    const QStringList kept = folder.entryList({QStringLiteral("preferences.json.broken-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << kept.join(u", ").toStdString();
    QFile keptFile(folder.filePath(kept[0]));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), bytes);
    EXPECT_EQ(fileJson()["ipv6"], true);
}

TEST_F(PreferencesTest, MissingFileIsEmptyAndIsNotCreatedByReading)
{
    auto prefs = open();
    EXPECT_FALSE(prefs->getString(keys::email).has_value());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(PreferencesTest, ValuesOfAnotherTypeReadAsAbsent)
{
    // Nothing is converted: the text "true" and the number 1 are no booleans, and a list with one
    // item that is not a string is absent as a whole, not cut down to its strings. A wrong value
    // does not spoil its neighbours, as rules still reads.
    writeFile(R"({"onboarded":"true","ipv6":1,"proxyMode":true,"email":null,
                  "splitApps":["a",2],"selected":["hk"],"rules":"[]"})");
    auto prefs = open();
    EXPECT_FALSE(prefs->getBool(keys::onboarded));
    EXPECT_FALSE(prefs->getBool(keys::ipv6));
    EXPECT_FALSE(prefs->getString(keys::proxyMode));
    EXPECT_FALSE(prefs->getString(keys::email));
    EXPECT_FALSE(prefs->getStringList(keys::splitApps));
    EXPECT_FALSE(prefs->getString(keys::selected));
    EXPECT_EQ(prefs->getString(keys::rules), QStringLiteral("[]"));
}

TEST_F(PreferencesTest, ReadsSeeAWriteAtOnceAndTheFileKeepsOtherKeysInOrder)
{
    writeFile(R"({"zeta":"kept","onboarded":false})");
    auto prefs = open();
    auto pending = prefs->setString(keys::selected, QStringLiteral("hk.example.org"));
    EXPECT_EQ(prefs->getString(keys::selected), QStringLiteral("hk.example.org")); // before the write finishes
    runTask(std::move(pending));
    // simplified() turns line breaks and indentation into single spaces, which leaves the order of
    // keys to check: existing keys stay in place and the new one goes last.
    EXPECT_EQ(readFile().simplified(), QByteArray(R"({ "zeta": "kept", "onboarded": false, "selected": "hk.example.org" })"));

    runTask(prefs->remove(keys::selected));
    EXPECT_FALSE(fileJson().contains("selected")); // removed, not stored empty
    runTask(prefs->setStringList(keys::splitApps, {QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(fileJson()["splitApps"], Json::parse(R"(["b","a"])"));
}

TEST_F(PreferencesTest, ManyPendingWritesEndWithTheLatestStateInTheFile)
{
    auto prefs = open();
    std::vector<QCoro::Task<>> pending;
    // All 80 changes are made before the first runTask. The last i is 39, so the address ends as
    // user39 and ipv6 as false, 39 being odd. An older state landing in the file late would show
    // here.
    for (int i = 0; i < 40; ++i) {
        pending.push_back(prefs->setString(keys::email, QStringLiteral("user%1@example.org").arg(i)));
        pending.push_back(prefs->setBool(keys::ipv6, i % 2 == 0));
    }
    for (auto &task : pending)
        runTask(std::move(task));
    EXPECT_EQ(fileJson(), Json::parse(R"({"email":"user39@example.org","ipv6":false})"));
    // Nothing but the file itself is left behind in the folder.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"preferences.json"});
    // A second store has to read the file, so the value cannot come from the memory of the first.
    auto reopened = open();
    EXPECT_EQ(reopened->getString(keys::email), QStringLiteral("user39@example.org"));
}

TEST_F(PreferencesTest, AFailedWriteKeepsTheValueForTheNextWrite)
{
    // A file where the folder should be makes every write fail.
    const QString blocker = dir.filePath(QStringLiteral("Velmora"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto prefs = open();
    EXPECT_THROW(runTask(prefs->setBool(keys::onboarded, true)), Failure);
    EXPECT_EQ(prefs->getBool(keys::onboarded), true);

    ASSERT_TRUE(QFile::remove(blocker));
    runTask(prefs->setBool(keys::ipv6, true));
    // onboarded was not set again; it arrives because a write carries the whole state and not just
    // the changed key.
    EXPECT_EQ(fileJson(), Json::parse(R"({"onboarded":true,"ipv6":true})"));
}

#ifdef Q_OS_UNIX
TEST_F(PreferencesTest, AWriteTheSystemRefusesLeavesTheFileAsItWasAndIsToldOnceUntilASaveSucceeds)
{
    // The limit makes the system refuse the data as a full disk does.
    writeFile("{\n  \"onboarded\": true\n}\n");
    const QByteArray before = readFile();
    auto prefs = open();
    QStringList told;
    QObject::connect(prefs.get(), &Preferences::saveFailed, [&told](const QString &message) { told << message; });
    const QString email = QString(100, u'a') + QStringLiteral("@example.org");
    const QString refused = QStringLiteral("Could not save settings: File too large");
    {
        // The address is longer than 64 bytes by itself, and it stays in memory after the refusal,
        // so the small ipv6 change that follows is refused along with it.
        const velmora::test::FileSizeLimit limit(64);
        try {
            runTask(prefs->setString(keys::email, email));
            ADD_FAILURE() << "the write was not refused";
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.message(), refused);
        }
        EXPECT_EQ(readFile(), before);
        EXPECT_THROW(runTask(prefs->setBool(keys::ipv6, true)), Failure);
        EXPECT_EQ(readFile(), before);
        EXPECT_EQ(prefs->getString(keys::email), email);
    }
    EXPECT_EQ(told, QStringList{refused}); // the second refusal, for the same reason, is not told again
    // A refused write must leave no partial file in the folder, and a valid settings file gets no
    // .broken copy.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"preferences.json"});

    runTask(prefs->setBool(keys::ipv6, false));
    EXPECT_EQ(fileJson(), Json::parse(R"({"onboarded":true,"email":")" + email.toStdString() + R"(","ipv6":false})"));
    {
        // Removing a key rewrites the file too, and the rest still holds the long address, so the
        // limit is hit again.
        const velmora::test::FileSizeLimit limit(64);
        EXPECT_THROW(runTask(prefs->remove(keys::ipv6)), Failure);
    }
    EXPECT_EQ(told, (QStringList{refused, refused})); // told again after a save succeeded
}
#endif

TEST_F(PreferencesTest, GoingAwayWithWritesPendingKeepsTheLatestStateAndLeavesNothingRunning)
{
    // Quitting right after a change: one write in flight, more queued behind it.
    auto prefs = open();
    // The returned tasks are dropped without being awaited, so it is up to the store to get the
    // last state to disk.
    for (int i = 0; i < 5; ++i)
        prefs->setString(keys::email, QStringLiteral("user%1@example.org").arg(i));
    prefs.reset();
    // The coroutines of the abandoned writes end without touching the freed object.
    QEventLoop loop;
    // Running the event loop for 50 ms gives leftover coroutines the chance to resume; one that
    // still used the store would do it here.
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(fileJson(), Json::parse(R"({"email":"user4@example.org"})"));
}
