#pragma once

#include "core/endpoint.h"
#include "core/location.h"

#include <QCoroTask>

#include <chrono>

namespace velmora {

// The longest one latency measurement waits for an answer.
inline constexpr std::chrono::milliseconds kLatencyLimit{3000};

// Whether `endpoint` speaks QUIC over UDP (Hysteria2, TUIC) rather than TCP.
bool usesQuic(const Endpoint &endpoint);
// Whether its server ignores a stranger's datagrams by design (Hysteria2 with obfuscation), so
// that silence says nothing about it.
bool silentByDesign(const Endpoint &endpoint);

// Times `endpoint` on its own transport and port, name lookup included, within `limit`:
//  - TCP protocols: the TCP handshake;
//  - QUIC protocols: a probe of an unknown QUIC version (quicprobe.h), answered by the server's
//    Version Negotiation without any credentials; sent again every second with new ids, each
//    reply timed from the send it answers.
// A reset or ICMP port unreachable is Refused; a name that does not resolve, a missing route
// or an ICMP host unreachable is Unreachable; silence is TimedOut, or NoAnswer for a server
// silent by design. Never throws.
QCoro::Task<Latency> measureLatency(Endpoint endpoint, std::chrono::milliseconds limit = kLatencyLimit);

} // namespace velmora
