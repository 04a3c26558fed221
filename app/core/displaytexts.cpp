/*
 * Turns connection state, the selected location and latency measurements into short texts and a
 * tone. The functions keep no state and read no clock: the caller passes the current time and the
 * stored protocol choices, so equal input gives equal output. A null location stands for no
 * particular selection, and an empty latency for a measurement not yet there.
 */
#include "core/displaytexts.h"

#include "core/protocols.h"

namespace velmora {

QString elapsedText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0); // a clock set back must not show a negative time
    // Hours are not wrapped into days, while minutes and seconds are remainders: 90061 seconds
    // gives 25, 1501 % 60 = 1 and 1, shown as "25:01:01".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString statusSubLine(VpnStatus status, const std::optional<QDateTime> &connectedSince, const QDateTime &now,
                      const Location *selected)
{
    // Both conditions count: a start time still held while reconnecting is not shown, and a
    // connected status without one falls back to the label.
    if (status == VpnStatus::Connected && connectedSince)
        return elapsedText(connectedSince->secsTo(now));
    return selectionLabel(selected);
}

QString protocolKeyFor(const Location &location, const QMap<QString, QString> &choice)
{
    return choice.value(location.id, protocol::Auto);
}

QString serverCardSubLine(bool haveLocations, const Location *selected, const QMap<QString, QString> &choice)
{
    // Tested before the selection, so an empty list gives the hint even if a location is passed.
    if (!haveLocations)
        return QStringLiteral("No servers yet — tap import");
    const QString current = selected ? protocol::choiceLabel(protocolKeyFor(*selected, choice)) : QStringLiteral("per location");
    return QStringLiteral("Protocol: ") + current + QStringLiteral(" · tap to change");
}

QString serverBadge(const Location *selected) { return selected ? selected->flag() : QStringLiteral("⚡"); }

QString latencyText(const std::optional<Latency> &latency)
{
    if (!latency)
        return {};
    switch (latency->outcome) {
    case Latency::Outcome::Answered:
        return QString::number(latency->ms) + QStringLiteral(" ms");
    case Latency::Outcome::Refused:
        return QStringLiteral("refused");
    case Latency::Outcome::TimedOut:
        return QStringLiteral("timeout");
    case Latency::Outcome::Unreachable:
        return QStringLiteral("unreachable");
    case Latency::Outcome::NoAnswer:
        // Leaves the switch for the shared return below, which also keeps a value outside the
        // enumeration from running off the end.
        break;
    }
    return QStringLiteral("no answer");
}

Tone latencyTone(const std::optional<Latency> &latency)
{
    if (!latency)
        return Tone::Secondary;
    switch (latency->outcome) {
    case Latency::Outcome::Answered:
        // The bound belongs to the slower side: 149 ms is Success, 150 ms is Warning.
        return latency->ms < 150 ? Tone::Success : Tone::Warning;
    case Latency::Outcome::NoAnswer:
        return Tone::Secondary;
    case Latency::Outcome::Refused:
    case Latency::Outcome::TimedOut:
    case Latency::Outcome::Unreachable:
        break;
    }
    return Tone::Failure;
}

QString endpointTypesLine(const Location &location)
{
    QStringList types;
    // Nothing is merged or filtered: two vless endpoints read "vless · vless", and an endpoint
    // without a type leaves an empty piece between separators.
    for (const Endpoint &endpoint : location.endpoints)
        types << endpoint.type();
    return types.join(QStringLiteral(" · "));
}

QStringList availableProtocolKeys(const Location &location)
{
    QStringList keys;
    // Walking the known keys instead of the endpoints sets the order and lists a key once however
    // many endpoints share it; an endpoint type outside the known keys does not appear.
    for (const QString &key : protocol::keys()) {
        const bool present = key == protocol::Auto ||
                             std::any_of(location.endpoints.cbegin(), location.endpoints.cend(),
                                         [&](const Endpoint &e) { return e.type() == key; });
        if (present)
            keys << key;
    }
    return keys;
}

} // namespace velmora
