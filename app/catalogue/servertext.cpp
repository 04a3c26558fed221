/*
 * Reads pasted or downloaded server text into locations. The text is unwrapped from base64 where
 * that applies, then read either as a JSON configuration or as share links, and both ways produce
 * a flat list of endpoints. Tags are made unique over that list before it is grouped by server,
 * one location per server. A malformed configuration throws Failure, while a bad link is only
 * recorded as skipped.
 */
#include "catalogue/servertext.h"

#include "core/boundedjson.h"
#include "core/failure.h"
#include "catalogue/sharelink.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace velmora {

namespace {

// Outbounds of other types are passed over without an error, since a configuration may also hold
// entries that are not servers.
bool isAcceptedType(const std::string &type)
{
    return type == "hysteria2" || type == "vless" || type == "trojan" || type == "vmess" || type == "shadowsocks" ||
           type == "tuic";
}

QList<Endpoint> endpointsFromConfiguration(const QString &text)
{
    const ParsedJson parsed = parseBoundedJson(text.toStdString());
    if (!parsed.ok())
        throw Failure(QStringLiteral("The configuration is not valid JSON: %1").arg(parsed.error));
    const Json &config = parsed.value;
    if (!config.is_object())
        throw Failure(QStringLiteral("The configuration must be a JSON object."));
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || outbounds->is_null())
        return {};
    if (!outbounds->is_array())
        throw Failure(QStringLiteral("\"outbounds\" in the configuration must be a list."));

    QList<Endpoint> endpoints;
    // Counts skipped elements as well, so the number in a message is the element's place in the
    // list, from 1.
    int index = 0;
    for (const Json &element : *outbounds) {
        ++index;
        if (!element.is_object())
            throw Failure(QStringLiteral("Outbound %1 in the configuration is not an object.").arg(index));
        const auto type = element.find("type");
        if (type == element.end() || !type->is_string() || !isAcceptedType(type->get_ref<const std::string &>()))
            continue;
        // A copy, because a missing tag is written into it. The type stands in for that tag, so
        // two untagged "vless" outbounds share one until withUniqueTags makes the second
        // "vless-2".
        Json copy = element;
        QString tag;
        const auto tagIt = copy.find("tag");
        if (tagIt != copy.end() && !tagIt->is_null()) {
            if (!tagIt->is_string())
                throw Failure(QStringLiteral("Outbound %1 in the configuration has a tag that is not text.").arg(index));
            tag = toQString(tagIt->get_ref<const std::string &>());
        } else {
            tag = toQString(type->get_ref<const std::string &>());
            copy["tag"] = toStd(tag);
        }
        endpoints.append(Endpoint(tag, std::move(copy)));
    }
    return endpoints;
}

QList<Endpoint> endpointsFromLinks(QStringView text, QList<SkippedLink> &skipped)
{
    QList<Endpoint> endpoints;
    int piece = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i].isSpace())
            ++i;
        const qsizetype start = i;
        while (i < n && !text[i].isSpace())
            ++i;
        if (i > start) {
            ++piece;
            LinkReading reading = readShareLink(text.mid(start, i - start));
            // A piece with neither endpoint nor refusal is not a link of a known scheme and is
            // dropped without a record.
            if (reading.endpoint)
                endpoints.append(std::move(*reading.endpoint));
            else if (!reading.refusal.isEmpty())
                skipped.append({piece, reading.scheme, withoutControlCharacters(reading.server), reading.refusal});
        }
    }
    return endpoints;
}

// What subscription servers send: base64 of links, one per line. None when `text` is not
// base64 of UTF-8 text that holds a link.
std::optional<QString> decodedLinkList(const QString &text)
{
    // Text that already shows a link or an opening brace is left to the readers as it stands.
    if (text.contains(u"://") || text.startsWith(QLatin1Char('{')))
        return std::nullopt;
    const auto bytes = decodeLooseBase64(text);
    // Ordinary words can be valid base64 too, so the decoded bytes must also be UTF-8 and contain
    // a link mark before they replace the text.
    if (!bytes || !QByteArrayView(*bytes).isValidUtf8() || !bytes->contains("://"))
        return std::nullopt;
    return QString::fromUtf8(*bytes).trimmed();
}

} // namespace

int protocolRank(const QString &type)
{
    if (type == u"hysteria2")
        return 0;
    if (type == u"vless")
        return 1;
    if (type == u"trojan")
        return 2;
    return 9;
}

QString countryFromName(const QString &name)
{
    static const std::pair<const char16_t *, const char *> hints[] = {
        {u"hk", "HK"}, {u"jp", "JP"}, {u"tokyo", "JP"}, {u"sg", "SG"}, {u"us", "US"},
        {u"la", "US"}, {u"tw", "TW"}, {u"kr", "KR"},    {u"uk", "GB"}, {u"de", "DE"},
    };
    const QString lower = name.toLower();
    // Only the start of the name counts, in any letter case: "Tokyo-2" gives "JP", "my-hk" gives
    // nothing.
    for (const auto &[prefix, code] : hints)
        if (lower.startsWith(QStringView(prefix)))
            return QString::fromLatin1(code);
    return {};
}

QList<Endpoint> withUniqueTags(QList<Endpoint> endpoints)
{
    // Filled with the original tags up front, so that a new suffix cannot take a tag that comes
    // later: "a", "a", "a-2" becomes "a", "a-3", "a-2".
    QSet<QString> taken;
    taken.reserve(endpoints.size());
    for (const Endpoint &endpoint : endpoints)
        taken.insert(endpoint.tag());
    QSet<QString> seen;
    seen.reserve(endpoints.size());
    // The suffix each repeated tag tries next. Every smaller one is taken already, and
    // `taken` only grows, so starting there finds the same first free suffix as counting
    // from 2 would, while each name in `taken` is stepped over at most once overall.
    QHash<QString, int> nextSuffix;
    for (Endpoint &endpoint : endpoints) {
        if (!seen.contains(endpoint.tag())) {
            seen.insert(endpoint.tag());
            continue;
        }
        auto next = nextSuffix.find(endpoint.tag());
        if (next == nextSuffix.end())
            next = nextSuffix.insert(endpoint.tag(), 2);
        // A reference into nextSuffix, so nothing may be inserted there while it is in use.
        int &n = next.value();
        QString tag;
        for (;; ++n) {
            tag = endpoint.tag() + QLatin1Char('-') + QString::number(n);
            if (!taken.contains(tag))
                break;
        }
        // Moves past the suffix just used, so the next repeat of this tag starts at the following
        // number.
        ++n;
        taken.insert(tag);
        seen.insert(tag);
        endpoint = Endpoint(tag, endpoint.outbound());
    }
    return endpoints;
}


QString skippedSummary(const QList<SkippedLink> &skipped)
{
    if (skipped.isEmpty())
        return {};
    QStringList reasons;
    // Reasons are listed once but the count covers each link: three links with one reason read "3
    // links skipped:" and that reason.
    for (const SkippedLink &link : skipped)
        if (!reasons.contains(link.reason))
            reasons << link.reason;
    return (skipped.size() == 1 ? QStringLiteral("1 link skipped: ") : QStringLiteral("%1 links skipped: ").arg(skipped.size())) +
           reasons.join(QStringLiteral("; "));
}

LocationList parseServerText(const QString &text) { return readServerText(text).locations; }

ServerTextReading readServerText(const QString &text)
{
    ServerTextReading reading;
    // Decoding comes before the choice of reader, so a decoded text that starts with "{" is read
    // as a configuration.
    QString trimmed = text.trimmed();
    if (auto decoded = decodedLinkList(trimmed))
        trimmed = std::move(*decoded);
    QList<Endpoint> endpoints = trimmed.startsWith(QLatin1Char('{')) ? endpointsFromConfiguration(trimmed)
                                                                    : endpointsFromLinks(trimmed, reading.skipped);
    endpoints = withUniqueTags(std::move(endpoints));

    // Group by server, in the order each server first appears.
    QHash<QString, qsizetype> groupOf;
    QList<QList<Endpoint>> groups;
    for (Endpoint &endpoint : endpoints) {
        const QString server = endpoint.server();
        auto it = groupOf.constFind(server);
        // Stores a position in `groups` and not a pointer, because adding a group may move the
        // others in memory.
        if (it == groupOf.cend()) {
            it = groupOf.insert(server, groups.size());
            groups.emplace_back();
        }
        groups[*it].append(std::move(endpoint));
    }

    LocationList &locations = reading.locations;
    locations.reserve(groups.size());
    for (QList<Endpoint> &group : groups) {
        // Name and id are taken before the sort, from the endpoint that came first in the text.
        // Afterwards the first place goes to the best protocol, and the name would depend on it.
        // "jp1-vless" gives "jp1", and a tag without "-" is used whole.
        const QString &firstTag = group.first().tag();
        const QString name = firstTag.section(QLatin1Char('-'), 0, 0);
        const QString id = group.first().server();
        // Stable, so endpoints of equal rank keep their text order; the first one after sorting is
        // what a connection tries first.
        std::stable_sort(group.begin(), group.end(), [](const Endpoint &a, const Endpoint &b) {
            return protocolRank(a.type()) < protocolRank(b.type());
        });
        locations.append(std::make_shared<Location>(id, name, countryFromName(name), std::move(group), false));
    }
    return reading;
}

} // namespace velmora
