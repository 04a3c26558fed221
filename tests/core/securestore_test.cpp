/*
 * Runs the platform's secure store for real: values are written, replaced, read and removed, with
 * runTask driving the coroutines to their end. Without a keyring, reading gives nothing, while
 * writing and removing throw Failure.
 */
#include "core/failure.h"
#include "platform/platform.h"
#include "runtask.h"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::runTask;

TEST(SecureStore, LargeValuesRoundTripAndRemovalIsIdempotent)
{
    auto store = platform::createSecureStore();
    const QString key = QStringLiteral("velmora-test-large");
    // Grows by whole lines until it holds at least 65536 UTF-16 units. The Chinese text, the flag
    // and the line breaks make a loss in encoding show up as well as a cut.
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

// Run without any D-Bus session (see tests/CMakeLists.txt).
TEST(DISABLED_SecureStoreWithoutKeyring, ReadsNothingAndRefusesToStore)
{
    auto store = platform::createSecureStore();
    // When reading, a missing keyring looks the same as an absent key; a write has to fail loudly,
    // or the caller would believe the secret was stored.
    EXPECT_EQ(runTask(store->read(QStringLiteral("token"))), std::nullopt);
    try {
        runTask(store->write(QStringLiteral("token"), QStringLiteral("secret")));
        FAIL() << "a write without a keyring must fail";
    } catch (const Failure &failure) {
        EXPECT_TRUE(failure.message().contains(QStringLiteral("keyring is not available"))) << failure.what();
    }
    EXPECT_THROW(runTask(store->remove(QStringLiteral("token"))), Failure);
}
