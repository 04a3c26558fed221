/*
 * Checks which location lists an AppController's catalogue holds after restore(), given a server
 * list in a temporary assets folder and text in the platform's secure store. A test first puts its
 * input in place, then calls restored() and reads the catalogue, so later writes to the folder or
 * store need another restored() call. The last two tests go on to change the live catalogue by
 * rebuilding it, applying account servers and importing text. The folder is new for each test but
 * the store's keys are fixed names, so the fixture clears them first.
 */
#include "controller/appcontroller.h"
#include "catalogue/catalogue.h"
#include "core/failure.h"
#include "platform/platform.h"
#include "runtask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::runTask;

namespace {

const QByteArray kServers = "hy2://p@203.0.113.1:443#hk1-hy2 vless://u@203.0.113.1:443#hk1-vless\n"
                            "hy2://p@203.0.113.2:443#sg1-hy2\ntrojan://p@203.0.113.3:443#de2-trojan\n";

// A controller restored from an assets folder and the real keyring.
class CatalogueRestoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<SecureStore> store = platform::createSecureStore();

    void SetUp() override
    {
        // A value left by an earlier test would otherwise be restored into this one and add
        // locations to its lists.
        for (const char *key : {"token", "imported", "apiConfig"})
            runTask(store->remove(QString::fromLatin1(key)));
        writeAsset(kServers);
    }
    // Opening with WriteOnly truncates, so a second call replaces the list. The text is on disk
    // once f closes at the end of the function, before a controller is built. A failed ASSERT_TRUE
    // leaves only this helper, not the calling test.
    void writeAsset(const QByteArray &text)
    {
        QFile f(dir.filePath(QStringLiteral("servers.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Each call builds a new controller over the same folder and store, as a restart of the app
    // would.
    std::unique_ptr<AppController> restored()
    {
        AppEnvironment env;
        env.preferencesFile = dir.filePath(QStringLiteral("preferences.json"));
        env.assetsFolder = dir.path();
        env.secureStore = store;
        auto controller = std::make_unique<AppController>(std::move(env));
        runTask(controller->restore());
        return controller;
    }
    // Names keep the list's order, so comparing them checks the order as well as the content.
    static QStringList names(const LocationList &list)
    {
        QStringList n;
        for (const auto &l : list)
            n << l->name;
        return n;
    }
};

} // namespace

TEST_F(CatalogueRestoreTest, TheBuiltInListIsTheCatalogueTheAccountListAndTheLocations)
{
    auto c = restored();
    EXPECT_EQ(names(c->catalogue()->builtInLocations()), (QStringList{"Hong Kong", "Singapore", "de2"}));
    EXPECT_EQ(c->catalogue()->accountLocations(), c->catalogue()->builtInLocations());
    EXPECT_EQ(c->catalogue()->locations(), c->catalogue()->builtInLocations());
    EXPECT_EQ(names(c->catalogue()->candidateLocations()), (QStringList{"Hong Kong", "Singapore"}));
}

TEST_F(CatalogueRestoreTest, ImportedAndAccountServersAreRestoredFromTheKeyring)
{
    // The first link shares its host with the built-in Hong Kong and the second is on a new host.
    // The spaces around the text must not matter, and hk1-own is listed as hk1, not under a
    // country name.
    runTask(store->write("imported", "  hy2://x@203.0.113.1:443#mine\nhy2://x@192.0.2.9:443#hk1-own  "));
    runTask(store->write("apiConfig", R"({"servers":[{"links":["hy2://p@198.51.100.1:443#jp1-hy2","vless://u@198.51.100.2:443#xx-vless"]}]})"));
    auto c = restored();
    EXPECT_EQ(names(c->catalogue()->importedLocations()), (QStringList{"mine", "hk1"}));
    // Account servers are merged into the built-in ones, not appended: Japan and xx come before
    // de2.
    EXPECT_EQ(names(c->catalogue()->accountLocations()), (QStringList{"Hong Kong", "Singapore", "Japan", "xx", "de2"}));
    // The import on the Hong Kong server is hidden; the other one is listed, not preferred.
    EXPECT_EQ(names(c->catalogue()->locations()), (QStringList{"Hong Kong", "Singapore", "Japan", "xx", "de2", "hk1"}));
    EXPECT_FALSE(c->catalogue()->locations().last()->preferred);
}

TEST_F(CatalogueRestoreTest, BrokenStoredTextLeavesItsListEmptyOrBuiltIn)
{
    struct Case {
        const char *imported;
        const char *apiConfig;
    };
    // The account texts fail at different depths: no JSON at all, servers as an object, an array
    // at the top level, and a number in place of a link.
    const Case cases[] = {
        {"{not json", "not json"},
        {"{\"outbounds\":[\"x\"]}", R"({"servers":{}})"},
        {"", R"([1,2])"},
        {"", R"({"servers":[{"links":[1]}]})"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.apiConfig);
        runTask(store->write("imported", QString::fromUtf8(k.imported)));
        runTask(store->write("apiConfig", QString::fromUtf8(k.apiConfig)));
        auto c = restored();
        EXPECT_TRUE(c->catalogue()->importedLocations().isEmpty());
        EXPECT_EQ(c->catalogue()->accountLocations(), c->catalogue()->builtInLocations());
        EXPECT_EQ(names(c->catalogue()->locations()), (QStringList{"Hong Kong", "Singapore", "de2"}));
    }
}

TEST_F(CatalogueRestoreTest, AMissingOrBrokenBuiltInListStillStarts)
{
    // The null array stands for a missing file and the other for a malformed one. SetUp has
    // already written a good list, so the first case has to delete it.
    for (const QByteArray &asset : {QByteArray(), QByteArray("{\"outbounds\":7}")}) {
        if (asset.isNull())
            QFile::remove(dir.filePath(QStringLiteral("servers.txt")));
        else
            writeAsset(asset);
        auto c = restored();
        EXPECT_TRUE(c->catalogue()->builtInLocations().isEmpty());
        EXPECT_TRUE(c->catalogue()->locations().isEmpty());
    }
}

TEST_F(CatalogueRestoreTest, LatenciesSurviveRebuildsForBuiltInLocationsButNotForImportedOnes)
{
    runTask(store->write("imported", "hy2://x@192.0.2.9:443#mine"));
    auto c = restored();
    ASSERT_EQ(c->catalogue()->locations().size(), 4);
    // Index 0 is Hong Kong and index 3 the import, after the three built-in locations.
    c->catalogue()->locations()[0]->latency = Latency::answered(87);
    c->catalogue()->locations()[3]->latency = Latency::answered(12);
    c->catalogue()->rebuild();
    EXPECT_EQ(c->catalogue()->locations()[0]->latency, Latency::answered(87));
    EXPECT_FALSE(c->catalogue()->locations()[3]->latency.has_value());

    c->catalogue()->applyAccountServers(Json::parse(R"({"servers":[{"links":["hy2://p@198.51.100.1:443#jp1-hy2"]}]})"));
    c->catalogue()->rebuild();
    EXPECT_EQ(names(c->catalogue()->locations()), (QStringList{"Hong Kong", "Singapore", "Japan", "de2", "mine"}));
    EXPECT_EQ(c->catalogue()->locations()[0]->latency, Latency::answered(87));
}

// The import dialog's path: what parse refuses is refused here too and nothing is stored; what
// it keeps can be written out; a broken configuration's message names no piece of it.
TEST_F(CatalogueRestoreTest, AnImportKeepsOnlyWhatAConfigurationCanCarry)
{
    auto c = restored();
    // The escapes decode to bytes 0xFF 0xFE, which are never valid UTF-8, and no other link is
    // there to import.
    EXPECT_THROW(runTask(c->catalogue()->importServerText(QStringLiteral("trojan://%ff%fe@203.0.113.1:443#x"))), NothingImported);
    EXPECT_FALSE(runTask(store->read(QStringLiteral("imported"))).has_value());
    try {
        runTask(c->catalogue()->importServerText(QStringLiteral("{\"outbounds\":[{\"type\":\"trojan\",\"password\":\"Sup3rSecret")));
        ADD_FAILURE() << "a broken configuration was imported";
    } catch (const Failure &failure) {
        // The text is 54 characters long and ends inside the password string, so column 55 is just
        // past its end.
        EXPECT_TRUE(failure.message().startsWith(u"The configuration is not valid JSON: line 1, column 55: ")) << failure.what();
        EXPECT_FALSE(failure.message().contains(u"Sup3r")) << failure.what();
    }
    EXPECT_FALSE(runTask(store->read(QStringLiteral("imported"))).has_value());

    // The first link is the refused one from above, leaving two locations. The text is stored
    // whole, refused link included.
    const QString text = QStringLiteral("trojan://%ff%fe@203.0.113.1:443#x trojan://pw@203.0.113.9#hk%0Averdict%20ok "
                                        "hy2://pw@xn--80ak6aa92e.com#idn");
    EXPECT_EQ(runTask(c->catalogue()->importServerText(text)).locations, 2);
    EXPECT_EQ(runTask(store->read(QStringLiteral("imported"))), text);
    ASSERT_EQ(c->catalogue()->importedLocations().size(), 2);
    const Location &first = *c->catalogue()->importedLocations()[0];
    // The %0A in the name, a line break, becomes U+FFFD, while %20 becomes a plain space.
    EXPECT_EQ(first.name, u"hk\uFFFDverdict ok");
    // This link names no port, so 443 is filled in.
    EXPECT_EQ(first.endpoints[0].outbound()["server_port"], 443);
    EXPECT_EQ(c->catalogue()->importedLocations()[1]->id, u"xn--80ak6aa92e.com");
    // dump() throws on a string that is not valid UTF-8, so this shows that each kept endpoint can
    // be written to a configuration.
    for (const LocationPtr &location : c->catalogue()->importedLocations())
        for (const Endpoint &endpoint : location->endpoints)
            EXPECT_NO_THROW((void)endpoint.outbound().dump()) << endpoint.tag().toStdString();
}
