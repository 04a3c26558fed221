#pragma once

#include <QByteArray>

// The datagram that asks a QUIC server for an answer without any credentials, and the check
// of its answer. A QUIC server that meets a version it does not speak replies with a Version
// Negotiation packet listing the ones it does (RFC 8999 and RFC 9000, 6); versions of the form
// 0x?a?a?a?a are reserved so that no server ever speaks them.
namespace velmora::quic {

inline constexpr quint32 kProbeVersion = 0x1a2a3a4a;
// Servers ignore an unknown version's packet smaller than the least Initial datagram.
inline constexpr int kProbeSize = 1200;
inline constexpr int kProbeIdLength = 8;

// A long-header packet shaped like an Initial (fixed bit set, no token, a length covering the
// rest) of version kProbeVersion from `sourceId` to `destinationId`, padded to kProbeSize
// bytes. Each id is 0 to 20 bytes long.
QByteArray versionProbe(const QByteArray &destinationId, const QByteArray &sourceId);

// Whether `reply` is a Version Negotiation packet answering the probe that went from `sourceId`
// to `destinationId`: long header, version 0, our ids echoed (its destination is our source,
// its source our destination), and a non-empty list of whole versions without ours.
bool isVersionNegotiation(const QByteArray &reply, const QByteArray &destinationId, const QByteArray &sourceId);

} // namespace velmora::quic
