// The QUIC version probe as bytes: what we send, and which replies count as an answer.

#include "probes/quicprobe.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The two ids differ in every byte, so a check that mixes up their places cannot pass by accident.
const QByteArray kDestination = QByteArray::fromHex("0102030405060708");
const QByteArray kSource = QByteArray::fromHex("a1a2a3a4a5a6a7a8");

QByteArray be32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    // The length is passed because the bytes may be zeros: be32(1) is 00 00 00 01, which would
    // read as an empty string if it ended at the first zero.
    return QByteArray(bytes, 4);
}

// A Version Negotiation packet's bytes, field by field.
QByteArray negotiation(const QByteArray &destination, const QByteArray &source, const QByteArray &versions,
                       char first = char(0xc7), quint32 version = 0)
{
    // With two eight-byte ids and one version this makes 1 + 4 + 1 + 8 + 1 + 8 + 4 = 27 bytes.
    // Each length byte is taken from the id passed in, so the row with a nine-byte id is still
    // well formed and differs from a good reply only in that id.
    return QByteArray(1, first) + be32(version) + char(destination.size()) + destination + char(source.size()) + source + versions;
}

} // namespace

TEST(QuicProbe, TheProbeIsAPaddedLongHeaderOfTheReservedVersion)
{
    const QByteArray probe = quic::versionProbe(kDestination, kSource);
    ASSERT_EQ(probe.size(), 1200) << "servers drop an unknown version's datagram below 1200 bytes";
    EXPECT_EQ(quint8(probe[0]) & 0xc0, 0xc0) << "long header with the fixed bit (QUIC servers drop packets without)";
    EXPECT_EQ(quint8(probe[0]) & 0x30, 0x00) << "the Initial packet type";
    EXPECT_EQ(probe.mid(1, 4), QByteArray::fromHex("1a2a3a4a"));
    // The first byte and the version fill offsets 0 to 4, so the first id has its length at 5 and
    // its bytes at 6 to 13. The second pair takes 14 to 22, which leaves the token length at 23
    // and the length field at 24 and 25.
    EXPECT_EQ(probe.mid(5, 9), char(8) + kDestination);
    EXPECT_EQ(probe.mid(14, 9), char(8) + kSource);
    EXPECT_EQ(probe[23], char(0)) << "no token";
    // The two-byte length covers exactly the rest of the datagram.
    ASSERT_EQ(quint8(probe[24]) >> 6, 1);
    // The top bits 01 mark a two-byte QUIC integer and are masked off before the value is read.
    // Here 1200 - 26 = 1174 is 0x0496, so the bytes are 44 96.
    EXPECT_EQ(((quint8(probe[24]) & 0x3f) << 8) | quint8(probe[25]), probe.size() - 26);
}

TEST(QuicProbe, OnlyAVersionNegotiationEchoingOurIdsIsAnAnswer)
{
    const QByteArray v1 = be32(1);
    // A reply travels the other way, so its destination is our source id and its source is our
    // destination id.
    const QByteArray good = negotiation(kSource, kDestination, v1);
    const struct {
        const char *what;
        QByteArray reply;
        bool answer;
    } cases[] = {
        {"one version", good, true},
        {"several versions, any first byte with the long-header bit", negotiation(kSource, kDestination, be32(0x6b3343cf) + v1, char(0x80)), true},
        {"empty", {}, false},
        {"a short header", negotiation(kSource, kDestination, v1, char(0x45)), false},
        {"a version other than 0", negotiation(kSource, kDestination, v1, char(0xc0), 1), false},
        {"ids unswapped", negotiation(kDestination, kSource, v1), false},
        {"another probe's ids", negotiation(QByteArray::fromHex("ffffffffffffffff"), kDestination, v1), false},
        {"ids of another length", negotiation(kSource + char(0), kDestination, v1), false},
        {"no versions", negotiation(kSource, kDestination, {}), false},
        {"a version cut short", negotiation(kSource, kDestination, v1 + QByteArray(2, '\0')), false},
        {"our own reserved version listed", negotiation(kSource, kDestination, v1 + be32(quic::kProbeVersion)), false},
        {"cut inside the source id", good.left(10), false},
        {"an id length beyond the end", negotiation(kSource, kDestination, v1).left(5) + char(200) + kSource, false},
        {"the header alone", good.left(5), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quic::isVersionNegotiation(c.reply, kDestination, kSource), c.answer) << c.what;
}

// What a server that echoes the probe's ids into a negotiation sends back is an answer.
TEST(QuicProbe, AServersAnswerToOurOwnProbeIsRecognised)
{
    const QByteArray probe = quic::versionProbe(kDestination, kSource);
    // Reads the probe as a server would: byte 5 holds 8, so the first id is bytes 6 to 13 and the
    // next length byte is at 14.
    const QByteArray destination = probe.mid(6, quint8(probe[5]));
    const QByteArray source = probe.mid(7 + destination.size(), quint8(probe[6 + destination.size()]));
    EXPECT_TRUE(quic::isVersionNegotiation(negotiation(source, destination, be32(1)), kDestination, kSource));
    // The probe fails on two counts: its version is not 0 and its ids are not swapped.
    EXPECT_FALSE(quic::isVersionNegotiation(probe, kDestination, kSource)) << "our own probe reflected back";
}
