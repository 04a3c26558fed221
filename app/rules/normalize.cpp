/*
 * Brings the text of a routing rule into one canonical form, or refuses it with a message to show.
 * normalizeRuleValue trims the text and picks the normalizer for the rule's type. routableValue
 * sends a stored rule through that same path, and unusableRuleCount counts by it, so typed and
 * stored values meet the same checks. The only shared state is the patterns, built once on first
 * use and constant afterwards.
 */
#include "rules/normalize.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <utility>

namespace velmora {

namespace {

// A pattern that must match the whole text (^...$ would also allow a trailing newline).
// Digits are spelled [0-9]: \d takes other scripts' digits once Unicode properties are on.
QRegularExpression whole(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

bool matchesWhole(const QRegularExpression &pattern, const QString &text) { return pattern.match(text).hasMatch(); }

NormalizedValue accepted(QString value) { return {std::move(value), {}}; }
// Decoded as UTF-8 because the keyword message holds an en dash.
NormalizedValue refused(const char *error) { return {{}, QString::fromUtf8(error)}; }

NormalizedValue normalizeDomain(QString text)
{
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    static const QRegularExpression wildcard(QStringLiteral(R"(^\*?\.)"));
    // Each label has 1 to 63 characters (1 + 61 + 1) with no dash at either end, and at least one
    // dot is needed, so "localhost" is refused.
    static const QRegularExpression domain = whole(QStringLiteral(
        R"(([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)"));

    text = text.toLower();
    text.remove(scheme);
    if (const qsizetype slash = text.indexOf(QLatin1Char('/')); slash >= 0)
        text.truncate(slash);
    text.remove(wildcard);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (text.size() <= 253 && matchesWhole(domain, text))
        return accepted(text);
    return refused("Enter a domain like example.com");
}

// Nothing is stripped here, unlike for a domain: a slash or a "*" makes the keyword refused.
NormalizedValue normalizeKeyword(const QString &text)
{
    static const QRegularExpression keyword = whole(QStringLiteral("[a-z0-9.-]{2,63}"));
    const QString lower = text.toLower();
    if (matchesWhole(keyword, lower))
        return accepted(lower);
    return refused("Use 2–63 letters, digits, dots or dashes");
}

// The case is kept, because Android package names are case-sensitive.
NormalizedValue normalizePackage(const QString &text)
{
    static const QRegularExpression package =
        whole(QStringLiteral(R"([A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+)"));
    if (text.size() <= 128 && matchesWhole(package, text))
        return accepted(text);
    return refused("Enter a package like com.tencent.mm");
}

// Whether `text` (hex digits and colons only) is one IPv6 address, as sing-box reads it:
// eight groups of one to four hex digits, or fewer with one "::" standing for at least one
// group of zeros. QHostAddress also takes a "::" after eight groups, which sing-box refuses.
bool isIpv6Address(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    // Counts the non-empty groups: "1:2:3:4:5:6:7::" has seven and passes, while eight groups with
    // a "::" are refused.
    const qsizetype groups = text.split(QLatin1Char(':'), Qt::SkipEmptyParts).size();
    return !text.contains(QStringLiteral("::")) || groups < 8;
}

NormalizedValue normalizeIp(const QString &text)
{
    static const QRegularExpression ipv4 =
        whole(QStringLiteral(R"(([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})(/([0-9]{1,2}))?)"));
    static const QRegularExpression ipv6 = whole(QStringLiteral("([0-9a-fA-F:]+)(/([0-9]{1,3}))?"));

    if (const QRegularExpressionMatch match = ipv4.match(text); match.hasMatch()) {
        quint32 address = 0;
        for (int group = 1; group <= 4; ++group) {
            const int part = match.capturedView(group).toInt();
            if (part > 255)
                return refused("Invalid IPv4 address");
            address = (address << 8) | quint32(part);
        }
        const int prefix = match.hasCaptured(6) ? match.capturedView(6).toInt() : 32;
        if (prefix > 32)
            return refused("Invalid IPv4 address");
        // For prefix 8 the mask is all ones shifted left by 24, or 0xFF000000.
        address &= prefix == 0 ? 0u : ~quint32(0) << (32 - prefix); // a shift by 32 is undefined
        return accepted(QStringLiteral("%1.%2.%3.%4/%5")
                            .arg(address >> 24)
                            .arg((address >> 16) & 0xFF)
                            .arg((address >> 8) & 0xFF)
                            .arg(address & 0xFF)
                            .arg(prefix));
    }

    // The colon is required because the pattern alone also matches plain hex such as "1234".
    // Unlike IPv4, the host bits stay: "2001:db8::1/64" comes back unchanged.
    if (const QRegularExpressionMatch match = ipv6.match(text); match.hasMatch() && text.contains(QLatin1Char(':'))) {
        const QString address = match.captured(1).toLower();
        const int prefix = match.hasCaptured(3) ? match.capturedView(3).toInt() : 128;
        if (!isIpv6Address(address))
            return refused("Enter an IP like 1.2.3.4 or a CIDR like 10.0.0.0/8");
        if (prefix > 128)
            return refused("Invalid IPv6 prefix");
        // The prefix is written without leading zeros: sing-box refuses "/064".
        return accepted(QStringLiteral("%1/%2").arg(address).arg(prefix));
    }

    return refused("Enter an IP like 1.2.3.4 or a CIDR like 10.0.0.0/8");
}

} // namespace

NormalizedValue normalizeRuleValue(RuleType type, const QString &typed)
{
    const QString text = typed.trimmed();
    switch (type) {
    case RuleType::DomainSuffix:
    case RuleType::Domain:
        return normalizeDomain(text);
    case RuleType::DomainKeyword:
        return normalizeKeyword(text);
    case RuleType::Package:
        return normalizePackage(text);
    // Leaves the switch for the IP normalizer, which thus also takes any value outside the listed
    // types.
    case RuleType::IpCidr:
        break;
    }
    return normalizeIp(text);
}

// Gives the normalized value, which may differ from the stored one; a refused value gives nullopt
// and its message is dropped.
std::optional<QString> routableValue(const Rule &rule)
{
    NormalizedValue normalized = normalizeRuleValue(rule.type, rule.value);
    if (!normalized.ok())
        return std::nullopt;
    return std::move(normalized.value);
}

int unusableRuleCount(const QList<Rule> &rules)
{
    int count = 0;
    // Disabled and deleted rules are passed over before their value is looked at, so a bad value
    // in one of them does not count.
    for (const Rule &rule : rules)
        if (rule.enabled && !rule.deleted && !routableValue(rule))
            ++count;
    return count;
}

} // namespace velmora
