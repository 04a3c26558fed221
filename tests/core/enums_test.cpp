/*
 * Pins the names that stand for enum values in stored text and the texts the interface derives
 * from those values. A name has to match exactly when read back, otherwise a default takes its
 * place. A connection status leads to a title directly and to an accessible name by way of a power
 * state.
 */
#include "core/enums.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(Enums, NamesRoundTripAndUnknownNamesReadAsTheDefault)
{
    EXPECT_EQ(enumName(DesktopNet::SystemProxy), "systemProxy");
    // The enum is given as the template argument, since the text alone cannot tell which type is
    // wanted.
    EXPECT_EQ(enumFromName<DesktopNet>(u"systemProxy"), DesktopNet::SystemProxy);
    EXPECT_EQ(enumName(VpnStatus::Connecting), "connecting");

    // One stored text is read as two different enums, so a name that belongs to one shows the
    // default of the other: "only" is a SplitMode, and read as a ProxyMode it gives Smart.
    struct Case {
        QString stored;
        ProxyMode proxy;
        SplitMode split;
    };
    const Case cases[] = {
        {"smart", ProxyMode::Smart, SplitMode::Bypass},
        {"secure", ProxyMode::Secure, SplitMode::Bypass},
        {"only", ProxyMode::Smart, SplitMode::Only},
        {"", ProxyMode::Smart, SplitMode::Bypass},
        {"Secure", ProxyMode::Smart, SplitMode::Bypass}, // names are exact
        {"secure ", ProxyMode::Smart, SplitMode::Bypass},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        EXPECT_EQ(enumFromNameOr<ProxyMode>(c.stored), c.proxy);
        EXPECT_EQ(enumFromNameOr<SplitMode>(c.stored), c.split);
    }
}

TEST(Enums, StatusDrivesPowerStateTitleAndAccessibleName)
{
    struct Case {
        VpnStatus status;
        PowerState power;
        const char *title;
        // Says what pressing does, not what the state is: Connecting gives "Cancel", and both Off
        // and Error give "Connect".
        const char *accessible;
    };
    const Case cases[] = {
        {VpnStatus::Connected, PowerState::On, "Connected", "Disconnect"},
        {VpnStatus::Connecting, PowerState::Connecting, "Connecting…", "Cancel"},
        {VpnStatus::Disconnected, PowerState::Off, "Tap to connect", "Connect"},
        {VpnStatus::Error, PowerState::Error, "Connection failed", "Connect"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(powerStateFor(c.status), c.power);
        EXPECT_EQ(statusTitle(c.status), QString::fromUtf8(c.title));
        EXPECT_EQ(powerAccessibleName(powerStateFor(c.status)), QString::fromUtf8(c.accessible));
    }
}

TEST(Enums, ModeTexts)
{
    EXPECT_EQ(proxyModeTitle(ProxyMode::Smart), "Smart Routing");
    EXPECT_EQ(proxyModeExplanation(ProxyMode::Smart), QString::fromUtf8("China apps direct · everything else via VPN"));
    EXPECT_EQ(proxyModeTitle(ProxyMode::Secure), "Secure Mode");
    EXPECT_EQ(proxyModeExplanation(ProxyMode::Secure), "All traffic encrypted by Velmora");
    EXPECT_EQ(splitModeTitle(SplitMode::Bypass), "Selected apps bypass VPN");
    EXPECT_EQ(splitModeExplanation(SplitMode::Only), "Only the apps you pick go through Velmora");
}
