#include "catalogue/sharelink.h"

#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>

namespace velmora {

using namespace Qt::Literals::StringLiterals;

namespace {

enum class Scheme { Vless, Hysteria2, Trojan };

std::optional<Scheme> schemeOf(const QString &scheme)
{
    if (scheme == u"vless")
        return Scheme::Vless;
    if (scheme == u"hysteria2" || scheme == u"hy2")
        return Scheme::Hysteria2;
    if (scheme == u"trojan")
        return Scheme::Trojan;
    return std::nullopt;
}

// Query options, decoded as a form would be: "+" is a space there. The query is split once;
// a value is decoded only when it is asked for, and the first occurrence of a name wins.
class Options {
public:
    explicit Options(const QUrl &url)
        : m_query(url.query(QUrl::FullyEncoded))
    {
        for (QStringView pair : QStringView(m_query).tokenize(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            m_pairs.append({eq < 0 ? pair : pair.first(eq), eq < 0 ? QStringView() : pair.sliced(eq + 1)});
        }
    }
    std::optional<QString> get(QLatin1StringView key) const
    {
        for (const auto &[name, value] : m_pairs)
            if (isPlain(name) ? name == key : decode(name) == key)
                return isPlain(value) ? value.toString() : decode(value);
        return std::nullopt;
    }
    QString value(QLatin1StringView key) const { return get(key).value_or(QString()); }

private:
    static bool isPlain(QStringView text) { return !text.contains(u'%') && !text.contains(u'+'); }
    static QString decode(QStringView encoded)
    {
        QByteArray bytes = encoded.toUtf8();
        bytes.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
    }
    QString m_query;
    QVarLengthArray<std::pair<QStringView, QStringView>, 12> m_pairs;
};

// An object whose keys will be added in order, with room for them.
Json objectFor(size_t keys)
{
    Json object = Json::object();
    object.get_ref<Json::object_t &>().reserve(keys);
    return object;
}

Json tlsFor(Scheme scheme, const Options &options, const QString &serverName)
{
    Json tls = objectFor(5);
    tls["enabled"] = true;
    tls["server_name"] = toStd(serverName);
    if (scheme == Scheme::Vless) {
        Json utls = objectFor(2);
        utls["enabled"] = true;
        const QString fp = options.value("fp"_L1);
        utls["fingerprint"] = fp.isEmpty() ? std::string("chrome") : toStd(fp);
        tls["utls"] = std::move(utls);
        if (options.value("security"_L1) == u"reality") {
            Json reality = objectFor(3);
            reality["enabled"] = true;
            const auto pbk = options.get("pbk"_L1);
            reality["public_key"] = pbk ? Json(toStd(*pbk)) : Json(nullptr);
            reality["short_id"] = toStd(options.value("sid"_L1));
            tls["reality"] = std::move(reality);
        }
        return tls;
    }
    tls["insecure"] = options.value("insecure"_L1) == u"1" || options.value("allowInsecure"_L1) == u"1";
    if (scheme == Scheme::Hysteria2)
        tls["alpn"] = Json::array({"h3"});
    return tls;
}

// The port a link names; without one (or with an empty one) HTTPS's 443, which Hysteria2
// and Trojan servers take by default. VLESS has no default port: its links must name it.
// None for port 0, which no server listens on.
std::optional<int> portOf(const QUrl &url, Scheme scheme)
{
    const int port = url.port(-1);
    if (port == 0)
        return std::nullopt;
    if (port > 0)
        return port;
    if (scheme == Scheme::Vless)
        return std::nullopt;
    return 443;
}

} // namespace

std::optional<Endpoint> parseShareLink(QStringView piece)
{
    const QUrl url(piece.trimmed().toString(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const auto kind = schemeOf(scheme);
    if (!kind)
        return std::nullopt;
    // QUrl gives the host lower-cased and an IPv6 literal without its brackets; an
    // internationalised name in its ASCII form, as DNS and TLS need it (decoded, a look-alike
    // name could pass for another).
    const QString host = url.host(QUrl::EncodeUnicode).toLower();
    if (host.isEmpty())
        return std::nullopt;
    const auto port = portOf(url, *kind);
    if (!port)
        return std::nullopt;
    const Options options(url);
    // A TLS name given in the query is a host name as well: in its ASCII form too.
    const auto sni = options.get("sni"_L1);
    QString serverName = sni.value_or(host);
    if (sni && std::any_of(sni->cbegin(), sni->cend(), [](QChar c) { return c.unicode() >= 0x80; })) {
        serverName = QString::fromLatin1(QUrl::toAce(*sni));
        if (serverName.isEmpty())
            return std::nullopt; // no TLS handshake can carry it
    }
    // The user information decoded whole, ":" included (QUrl decodes it only in halves).
    // JSON, and so every configuration, holds only UTF-8: other bytes make the link unusable.
    const QByteArray secret = QByteArray::fromPercentEncoding(url.userInfo(QUrl::FullyEncoded).toUtf8());
    if (!QByteArrayView(secret).isValidUtf8())
        return std::nullopt;

    const QString fragment = url.fragment(QUrl::FullyDecoded);
    const QString tag = fragment.isEmpty() ? scheme + QLatin1Char('-') + host : fragment;

    Json outbound = objectFor(7);
    outbound["type"] = *kind == Scheme::Vless ? "vless" : *kind == Scheme::Trojan ? "trojan" : "hysteria2";
    outbound["tag"] = toStd(tag);
    outbound["server"] = toStd(host);
    outbound["server_port"] = *port;
    if (*kind == Scheme::Vless) {
        outbound["uuid"] = secret.toStdString();
        const QString flow = options.value("flow"_L1);
        if (!flow.isEmpty())
            outbound["flow"] = toStd(flow);
        const QString security = options.value("security"_L1);
        if (security == u"reality" || security == u"tls")
            outbound["tls"] = tlsFor(*kind, options, serverName);
    } else {
        outbound["password"] = secret.toStdString();
        outbound["tls"] = tlsFor(*kind, options, serverName);
    }
    return Endpoint(tag, std::move(outbound));
}

} // namespace velmora
