#include "probes/probes.h"

#include <algorithm>

namespace velmora {

namespace {
bool isHysteria2(const QString &tag) { return tag.contains(u"hy2") || tag.contains(u"hysteria"); }
bool isTcpProtocol(const QString &tag) { return tag.contains(u"vless") || tag.contains(u"trojan"); }
} // namespace

ProbeResults orderedProbeResults(const ProbeResults &results)
{
    auto group = [](const QString &text) { return text.contains(u"OK") ? 0 : text.contains(u"testing") ? 1 : 2; };
    ProbeResults ordered = results;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const auto &a, const auto &b) { return group(a.second) < group(b.second); });
    return ordered;
}

QString probeVerdict(const ProbeResults &results, const QSet<QString> &otherTags)
{
    bool anyWorks = false, hysteria2Works = false, tcpFailed = false;
    for (const auto &[tag, text] : results) {
        const bool other = otherTags.contains(tag);
        if (text.contains(u"OK")) {
            anyWorks = true;
            hysteria2Works = hysteria2Works || (!other && isHysteria2(tag));
        } else if (text.contains(u"FAIL")) {
            tcpFailed = tcpFailed || (!other && isTcpProtocol(tag));
        }
    }
    if (anyWorks)
        return hysteria2Works && tcpFailed
                   ? QStringLiteral("Connected over Hysteria2. VLESS/Trojan were blocked on this network — that is normal in "
                                    "China; you can keep using Auto.")
                   : QString();
    return tcpFailed ? QStringLiteral("TCP protocols were reset on your network (common in China). Switch protocol to "
                                      "Hysteria2 or Auto, then reconnect.")
                     : QStringLiteral("Tunnel is up but no protocol could reach the server. See results below and Logs.");
}

} // namespace velmora
