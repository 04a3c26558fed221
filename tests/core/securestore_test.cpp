#include "failure.h"
#include "platform.h"
#include "runtask.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora;
using velmora::test::runTask;

TEST(SecureStore, LargeValuesRoundTripAndRemovalIsIdempotent)
{
    auto store = platform::createSecureStore();
    const QString key = QStringLiteral("velmora-test-large");
    QString value;
    while (value.size() < 64 * 1024)
        value += QStringLiteral("vless://9f1c-uuid@hk.example.org:443?security=reality&sni=例子.cn#hk1 🇭🇰\n");

    runTask(store->write(key, value));
    EXPECT_EQ(runTask(store->read(key)), value);

    runTask(store->write(key, QStringLiteral("replaced")));
    EXPECT_EQ(runTask(store->read(key)), QStringLiteral("replaced"));

    runTask(store->remove(key));
    EXPECT_EQ(runTask(store->read(key)), std::nullopt);
    EXPECT_NO_THROW(runTask(store->remove(key)));
}

TEST(SecureStore, AbsentKeyReadsAsNone)
{
    auto store = platform::createSecureStore();
    EXPECT_EQ(runTask(store->read(QStringLiteral("velmora-test-never-written"))), std::nullopt);
}

// Reads asked for together (as a start asks for its three secrets) share one trip to the
// keyring; each still gets what an earlier store, another run, wrote under its own key.
TEST(SecureStore, ReadsAskedTogetherGetTheirOwnValues)
{
    struct Case {
        QString key;
        std::optional<QString> value;
    };
    const Case cases[] = {
        {QStringLiteral("velmora-test-together-token"), QStringLiteral("tok-ü 🇭🇰 \"quoted\"")},
        {QStringLiteral("velmora-test-together-absent"), std::nullopt},
        {QStringLiteral("velmora-test-together-config"), QStringLiteral("{\"servers\":[\"trojan://pw@jp.example.org:443#jp1\"]}")},
        {QStringLiteral("velmora-test-together-empty"), QString()},
    };
    {
        auto writer = platform::createSecureStore();
        for (const Case &c : cases) {
            if (c.value)
                runTask(writer->write(c.key, *c.value));
            else
                runTask(writer->remove(c.key));
        }
    }
    auto store = platform::createSecureStore();
    std::vector<QCoro::Task<std::optional<QString>>> reads;
    for (const Case &c : cases)
        reads.push_back(store->read(c.key));
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(cases[i].key.toStdString());
        EXPECT_EQ(runTask(std::move(reads[i])), cases[i].value);
    }
    for (const Case &c : cases)
        runTask(store->remove(c.key));
}

// Run without any D-Bus session (see tests/CMakeLists.txt).
TEST(DISABLED_SecureStoreWithoutKeyring, ReadsNothingAndRefusesToStore)
{
    auto store = platform::createSecureStore();
    EXPECT_EQ(runTask(store->read(QStringLiteral("token"))), std::nullopt);
    try {
        runTask(store->write(QStringLiteral("token"), QStringLiteral("secret")));
        FAIL() << "a write without a keyring must fail";
    } catch (const Failure &failure) {
        EXPECT_TRUE(failure.message().contains(QStringLiteral("keyring is not available"))) << failure.what();
    }
    EXPECT_THROW(runTask(store->remove(QStringLiteral("token"))), Failure);
}
