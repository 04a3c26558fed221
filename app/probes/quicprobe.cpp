/*
 * Builds the probe datagram and checks the reply to it. Both sides use one layout: a first byte, a
 * four-byte big-endian version, then two ids, each after its length byte. No state is kept between
 * them, so the caller must keep the ids it sent and pass them to the check in the same order.
 */
#include "probes/quicprobe.h"

#include <QtEndian>

namespace velmora::quic {

namespace {
constexpr char kLongHeader = char(0x80);
constexpr char kFixedBit = 0x40;

void appendId(QByteArray &packet, const QByteArray &id)
{
    packet.append(char(id.size()));
    packet.append(id);
}

// Does no bounds check: the caller must make sure that four bytes follow `offset`.
quint32 versionAt(const QByteArray &bytes, qsizetype offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}
} // namespace

QByteArray versionProbe(const QByteArray &destinationId, const QByteArray &sourceId)
{
    Q_ASSERT(destinationId.size() <= 20 && sourceId.size() <= 20);
    QByteArray packet;
    packet.reserve(kProbeSize);
    packet.append(char(kLongHeader | kFixedBit)); // packet type 0: Initial
    char version[4];
    qToBigEndian(kProbeVersion, version);
    packet.append(version, 4);
    appendId(packet, destinationId);
    appendId(packet, sourceId);
    packet.append(char(0)); // no token
    // The length of what follows as a two-byte variable-length integer, then zeros.
    const qsizetype rest = kProbeSize - packet.size() - 2;
    // The top bits 01 mark the two-byte form, leaving 14 bits for the value. With two 8-byte ids,
    // 24 bytes are written so far, so rest is 1200 - 24 - 2 = 1174 (0x496), sent as 0x44 0x96.
    packet.append(char(0x40 | (rest >> 8)));
    packet.append(char(rest & 0xff));
    packet.append(QByteArray(rest, '\0'));
    return packet;
}

bool isVersionNegotiation(const QByteArray &reply, const QByteArray &destinationId, const QByteArray &sourceId)
{
    // First byte, version, then each id with its length byte.
    if (reply.size() < 7 || !(reply[0] & kLongHeader) || versionAt(reply, 1) != 0)
        return false;
    qsizetype at = 5;
    const auto takeId = [&](QByteArray &id) {
        // Read as unsigned, since a plain char of 0x80 or more could turn into a negative length
        // and pass the bounds check.
        const qsizetype length = quint8(reply[at]);
        if (at + 1 + length > reply.size())
            return false;
        id = reply.mid(at + 1, length);
        at += 1 + length;
        return true;
    };
    QByteArray replyDestination, replySource;
    if (!takeId(replyDestination) || at >= reply.size() || !takeId(replySource))
        return false;
    if (replyDestination != sourceId || replySource != destinationId)
        return false;
    // With 8-byte ids the list starts at byte 23, so a 31-byte reply holds two versions. Whole
    // groups of four also keep the reads below inside the reply.
    const qsizetype versionBytes = reply.size() - at;
    if (versionBytes == 0 || versionBytes % 4 != 0)
        return false;
    for (; at < reply.size(); at += 4)
        if (versionAt(reply, at) == kProbeVersion)
            return false; // it claims to speak a version nobody may speak
    return true;
}

} // namespace velmora::quic
