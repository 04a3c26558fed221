#pragma once

#include "core/enums.h"

#include <QList>
#include <QString>

namespace velmora {

// One endpoint's answer to the protocol test, as a value: what happened, with its
// milliseconds, HTTP status or reason. The text the screens show is made from it.
struct ProbeResult {
    enum class Kind { Testing, Ok, HttpStatus, Failed };
    // Why a request failed, as far as the network said.
    enum class Reason { TimedOut, Refused, Reset, Tls, Dns, Other };

    Kind kind = Kind::Testing;
    qint64 ms = 0;       // Ok: the round trip
    int httpStatus = 0;  // HttpStatus: the answer's status (anything but 204)
    Reason reason = Reason::Other;
    QString detail;      // Failed: the network's own description (shown unless timed out)

    static ProbeResult testing() { return {}; }
    static ProbeResult ok(qint64 ms) { return {.kind = Kind::Ok, .ms = ms}; }
    static ProbeResult http(int status) { return {.kind = Kind::HttpStatus, .httpStatus = status}; }
    static ProbeResult failed(Reason reason, QString detail = {})
    {
        return {.kind = Kind::Failed, .reason = reason, .detail = std::move(detail)};
    }

    bool works() const { return kind == Kind::Ok; }
    // Failed, or "HTTP 502": the tunnel's own local proxy says so when its endpoint could not
    // reach the server, which is a failure of that protocol rather than an answer.
    bool failed() const { return kind == Kind::Failed || (kind == Kind::HttpStatus && httpStatus == 502); }
    // "testing…", "OK 143 ms", "HTTP 403", "FAIL: Timed out", "FAIL: " and the network's text.
    QString text() const;
    // Good when it worked, neutral while testing, a failure otherwise.
    Tone tone() const;

    bool operator==(const ProbeResult &) const = default;
};

// One row of the protocol test: the endpoint's tag and type, and its result.
struct ProbeRow {
    QString tag;
    QString type; // the endpoint's type: "hysteria2", "vless", "trojan", "vmess", …
    ProbeResult result;
    bool operator==(const ProbeRow &) const = default;
};
using ProbeResults = QList<ProbeRow>; // in display order

// The rows ordered for display: working first, then running, then the rest, each group
// keeping its order.
ProbeResults orderedProbeResults(const ProbeResults &results);

// What a finished protocol test says about this network.
enum class ProbeVerdict {
    AllWell,              // something works and there is nothing to advise
    Hysteria2OverBlocked, // Hysteria2 works while VLESS/Trojan failed: keep using Auto
    TcpReset,             // nothing works, VLESS/Trojan failed, and no Hysteria2 was found failing
    NothingReached,       // nothing works otherwise (the server or every way to it is down)
};

// Decided by each endpoint's type; endpoints of other types (VMess, Shadowsocks, TUIC) count
// for neither family.
ProbeVerdict probeVerdict(const ProbeResults &results);
// The sentence under the connect button, empty for AllWell.
QString probeVerdictText(ProbeVerdict verdict);
// Good news only when the test found the tunnel working.
Tone probeVerdictTone(ProbeVerdict verdict);

} // namespace velmora
