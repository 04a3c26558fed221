#include "catalogue/sharelink.h"

#include <QUrl>
#include <QVarLengthArray>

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

Json tlsFor(Scheme scheme, const Options &options, const QString &host)
{
    Json tls = objectFor(5);
    tls["enabled"] = true;
    tls["server_name"] = toStd(options.get("sni"_L1).value_or(host));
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
    // QUrl gives the host lower-cased and an IPv6 literal without its brackets.
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty())
        return std::nullopt;

    const QString fragment = url.fragment(QUrl::FullyDecoded);
    const QString tag = fragment.isEmpty() ? scheme + QLatin1Char('-') + host : fragment;
    const Options options(url);
    // The user information decoded whole, ":" included (QUrl decodes it only in halves).
    const std::string secret = QByteArray::fromPercentEncoding(url.userInfo(QUrl::FullyEncoded).toUtf8()).toStdString();

    Json outbound = objectFor(7);
    outbound["type"] = *kind == Scheme::Vless ? "vless" : *kind == Scheme::Trojan ? "trojan" : "hysteria2";
    outbound["tag"] = toStd(tag);
    outbound["server"] = toStd(host);
    outbound["server_port"] = std::max(url.port(0), 0);
    if (*kind == Scheme::Vless) {
        outbound["uuid"] = secret;
        const QString flow = options.value("flow"_L1);
        if (!flow.isEmpty())
            outbound["flow"] = toStd(flow);
        const QString security = options.value("security"_L1);
        if (security == u"reality" || security == u"tls")
            outbound["tls"] = tlsFor(*kind, options, host);
    } else {
        outbound["password"] = secret;
        outbound["tls"] = tlsFor(*kind, options, host);
    }
    return Endpoint(tag, std::move(outbound));
}

} // namespace velmora
