/*
 * Turns probe results into what a screen shows: a text and a tone for each result, a display order
 * for the rows, and one verdict for the whole test. The prober sorts its finished rows with
 * orderedProbeResults and hands them to probeVerdict, whose answer does not depend on their order.
 * Nothing here keeps state, so each function can be called on partial results too.
 */
#include "probes/probes.h"

#include <algorithm>

namespace velmora {

QString ProbeResult::text() const
{
    switch (kind) {
    case Kind::Testing:
        return QStringLiteral("testing…");
    case Kind::Ok:
        return QStringLiteral("OK %1 ms").arg(ms);
    case Kind::HttpStatus:
        return QStringLiteral("HTTP %1").arg(httpStatus);
    case Kind::Failed:
        break;
    }
    // Only Failed gets here. A timeout has its fixed text even when a detail is set; another
    // failure without a detail is a bare "FAIL".
    if (reason == Reason::TimedOut || detail.isEmpty())
        return reason == Reason::TimedOut ? QStringLiteral("FAIL: Timed out") : QStringLiteral("FAIL");
    return QStringLiteral("FAIL: ") + detail;
}

Tone ProbeResult::tone() const
{
    switch (kind) {
    case Kind::Ok:
        return Tone::Success;
    case Kind::Testing:
        return Tone::Secondary;
    // Any HTTP status has the failure tone, a 403 as much as a 502, although failed() counts only
    // the 502.
    case Kind::HttpStatus:
    case Kind::Failed:
        break;
    }
    return Tone::Failure;
}

ProbeResults orderedProbeResults(const ProbeResults &results)
{
    auto group = [](const ProbeResult &result) {
        return result.kind == ProbeResult::Kind::Ok ? 0 : result.kind == ProbeResult::Kind::Testing ? 1 : 2;
    };
    ProbeResults ordered = results;
    // The sort must be stable, as rows of one group compare equal: failed A, ok B, testing C, ok D
    // becomes B, D, C, A. Milliseconds play no part.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const ProbeRow &a, const ProbeRow &b) { return group(a.result) < group(b.result); });
    return ordered;
}

ProbeVerdict probeVerdict(const ProbeResults &results)
{
    bool anyWorks = false, hysteria2Works = false, tcpFailed = false, hysteria2Failed = false;
    for (const ProbeRow &row : results) {
        const bool tcpProtocol = row.type == u"vless" || row.type == u"trojan";
        const bool hysteria2 = row.type == u"hysteria2";
        // A row still testing, or with a status other than 502, sets no flag: a lone VLESS row
        // with HTTP 403 ends as NothingReached, as does an empty list.
        if (row.result.works()) {
            anyWorks = true;
            hysteria2Works = hysteria2Works || hysteria2;
        } else if (row.result.failed()) {
            tcpFailed = tcpFailed || tcpProtocol;
            hysteria2Failed = hysteria2Failed || hysteria2;
        }
    }
    // One failed VLESS or Trojan row is enough beside a working Hysteria2, even if another TCP row
    // works.
    if (anyWorks)
        return hysteria2Works && tcpFailed ? ProbeVerdict::Hysteria2OverBlocked : ProbeVerdict::AllWell;
    // Advice to move to Hysteria2 only while Hysteria2 was not found failing as well: when
    // every protocol fails, the server (or the way to it) is down, not one protocol.
    return tcpFailed && !hysteria2Failed ? ProbeVerdict::TcpReset : ProbeVerdict::NothingReached;
}

QString probeVerdictText(ProbeVerdict verdict)
{
    switch (verdict) {
    case ProbeVerdict::AllWell:
        return {};
    case ProbeVerdict::Hysteria2OverBlocked:
        return QStringLiteral("Connected over Hysteria2. VLESS/Trojan were blocked on this network — that is normal in "
                              "China; you can keep using Auto.");
    case ProbeVerdict::TcpReset:
        return QStringLiteral("TCP protocols were reset on your network (common in China). Switch protocol to "
                              "Hysteria2 or Auto, then reconnect.");
    case ProbeVerdict::NothingReached:
        break;
    }
    return QStringLiteral("Tunnel is up but no protocol could reach the server. See results below and Logs.");
}

Tone probeVerdictTone(ProbeVerdict verdict)
{
    return verdict == ProbeVerdict::Hysteria2OverBlocked || verdict == ProbeVerdict::AllWell ? Tone::Success
                                                                                              : Tone::Failure;
}

} // namespace velmora
