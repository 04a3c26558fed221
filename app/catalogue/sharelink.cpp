/*
 * Turns one share link into an endpoint holding a sing-box outbound. The scheme picks a reader:
 * VMess is base64 of JSON, the others are read as URLs, and the older Shadowsocks form is first
 * rewritten into one. The readers share the helpers for names, ports, TLS and transport, and
 * whatever cannot be expressed is refused by throwing. The entry point at the end catches that and
 * returns the reason as data. Readers fill in the server name as soon as they know it, so a
 * refused link can still be reported with its server.
 */
#include "catalogue/sharelink.h"

#include "core/boundedjson.h"

#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>

namespace velmora {

using namespace Qt::Literals::StringLiterals;

namespace {

enum class Scheme { Vless, Hysteria2, Trojan, Vmess, Shadowsocks, Tuic };

// Expects lower case, which readShareLink provides. No value means the text is not treated as a
// link at all, which differs from a refused link.
std::optional<Scheme> schemeOf(QStringView scheme)
{
    if (scheme == u"vless")
        return Scheme::Vless;
    if (scheme == u"hysteria2" || scheme == u"hy2")
        return Scheme::Hysteria2;
    if (scheme == u"trojan")
        return Scheme::Trojan;
    if (scheme == u"vmess")
        return Scheme::Vmess;
    if (scheme == u"ss")
        return Scheme::Shadowsocks;
    if (scheme == u"tuic")
        return Scheme::Tuic;
    return std::nullopt;
}

// Why a link is refused; thrown inside this file only, caught by readShareLink.
struct Refusal {
    // Worded for the user: it travels through LinkReading::refusal into the summary of skipped
    // links.
    QString reason;
};

[[noreturn]] void refuse(QString reason) { throw Refusal{std::move(reason)}; }

// Query options, decoded as a form would be: "+" is a space there. The query is split once;
// a value is decoded only when it is asked for, and the first occurrence of a name wins.
class Options {
public:
    explicit Options(const QUrl &url)
        : m_query(url.query(QUrl::FullyEncoded))
    {
        // Split while still percent-encoded, so that "%26" or "%3D" inside a value does not act as
        // a separator.
        for (QStringView pair : QStringView(m_query).tokenize(u'&', Qt::SkipEmptyParts)) {
            // A name without "=" is kept with an empty value, so get finds it and returns empty
            // text.
            const qsizetype eq = pair.indexOf(u'=');
            m_pairs.append({eq < 0 ? pair : pair.first(eq), eq < 0 ? QStringView() : pair.sliced(eq + 1)});
        }
    }
    // No value means the name is absent. An option that is present but empty gives an empty
    // string, which lets callers tell "pbk=" from no "pbk"; value() drops that difference.
    std::optional<QString> get(QLatin1StringView key) const
    {
        // Names may be encoded as well, so they are decoded before the comparison when needed. For
        // "host=a%2Cb+c", asking for "host" gives "a,b c".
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
        // Must come before percent-decoding: "%2B" stands for a real plus sign and would otherwise
        // turn into a space.
        bytes.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
    }
    // Owns the text that the views in m_pairs point into, so it must not change after the
    // constructor.
    QString m_query;
    QVarLengthArray<std::pair<QStringView, QStringView>, 12> m_pairs;
};

// An object whose keys will be added in order, with room for them.
Json objectFor(size_t keys)
{
    // `keys` only reserves capacity; adding more keys still works.
    Json object = Json::object();
    object.get_ref<Json::object_t &>().reserve(keys);
    return object;
}

// An outbound's first keys, the ones every type shares, with room for `keys` in all.
Json outboundHead(const char *type, const QString &tag, const QString &server, int port, size_t keys)
{
    Json outbound = objectFor(keys);
    outbound["type"] = type;
    outbound["tag"] = toStd(tag);
    outbound["server"] = toStd(server);
    outbound["server_port"] = port;
    return outbound;
}

bool isAscii(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// A TLS name or host given as text: in its ASCII form, as DNS and TLS need it (decoded, a
// look-alike name could pass for another).
QString asciiName(const QString &name)
{
    // An ASCII name passes unchanged and is not checked here. "bücher.example" becomes
    // "xn--bcher-kva.example", and a name that cannot be converted refuses the link.
    if (isAscii(name))
        return name;
    const QString ace = QString::fromLatin1(QUrl::toAce(name));
    if (ace.isEmpty())
        refuse(u"the name \"%1\" is not a valid host name"_s.arg(name));
    return ace;
}

// "h3,h2" → ["h3", "h2"]; empty parts dropped.
Json listOf(QStringView text)
{
    Json list = Json::array();
    // SkipEmptyParts drops just the parts of no length, so blank ones are tested after trimming:
    // "h3, ,h2" gives two entries.
    for (QStringView part : text.tokenize(u',', Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            list.push_back(toStd(part.trimmed().toString()));
    return list;
}

// The transport of a link's `type` (or a VMess `net`): none for plain TCP. `grpcName` is the
// gRPC service name, which VMess links keep in `path`.
std::optional<Json> transportFor(const QString &type, const QString &headerType, const QString &host, const QString &path,
                                 const QString &grpcName)
{
    // `type` and `headerType` must arrive in lower case, as both callers send them. A TCP header
    // other than "none" is refused and not ignored, since an outbound without it would not match
    // what the link asks for.
    if (type.isEmpty() || type == u"tcp" || type == u"raw") {
        if (!headerType.isEmpty() && headerType != u"none")
            refuse(u"transport tcp with an %1 header is not supported"_s.arg(headerType));
        return std::nullopt;
    }
    Json transport = objectFor(5);
    if (type == u"ws" || type == u"websocket") {
        transport["type"] = "ws";
        // "/path?ed=2048" asks for early data in the handshake's Sec-WebSocket-Protocol.
        QString wsPath = path;
        // "/chat?ed=2048&x=1" becomes the path "/chat?x=1" with max_early_data 2048. When "ed" was
        // the sole parameter the "?" goes too.
        int earlyData = 0;
        if (const qsizetype question = path.indexOf(u'?'); question >= 0) {
            QStringList kept;
            for (QStringView pair : QStringView(path).sliced(question + 1).tokenize(u'&', Qt::SkipEmptyParts)) {
                bool ok = false;
                // A value that is no number or not positive is left in the path, so "/chat?ed=abc"
                // stays as it is.
                const int value = pair.startsWith(u"ed=") ? pair.sliced(3).toInt(&ok) : 0;
                if (ok && value > 0)
                    earlyData = value;
                else
                    kept << pair.toString();
            }
            wsPath = path.first(question) + (kept.isEmpty() ? QString() : u'?' + kept.join(u'&'));
        }
        if (!wsPath.isEmpty())
            transport["path"] = toStd(wsPath);
        // WebSocket has its host set as a request header, while the HTTP-based transports below
        // have a "host" key of their own.
        if (!host.isEmpty())
            transport["headers"] = Json::object({{"Host", toStd(host)}});
        if (earlyData > 0) {
            transport["max_early_data"] = earlyData;
            transport["early_data_header_name"] = "Sec-WebSocket-Protocol";
        }
    } else if (type == u"grpc") {
        transport["type"] = "grpc";
        if (!grpcName.isEmpty())
            transport["service_name"] = toStd(grpcName);
    } else if (type == u"httpupgrade") {
        transport["type"] = "httpupgrade";
        if (!host.isEmpty())
            transport["host"] = toStd(host);
        if (!path.isEmpty())
            transport["path"] = toStd(path);
    } else if (type == u"h2" || type == u"http") {
        transport["type"] = "http";
        // This transport takes a list of hosts, so "a.example,b.example" becomes two entries; the
        // key is left out when none remains.
        if (Json hosts = listOf(host); !hosts.empty())
            transport["host"] = std::move(hosts);
        if (!path.isEmpty())
            transport["path"] = toStd(path);
    } else {
        refuse(u"transport %1 is not supported"_s.arg(type));
    }
    return transport;
}

// The transport a vless:// or trojan:// link asks for in its query.
std::optional<Json> queryTransport(const Options &options)
{
    // Lower-cased where the text is compared with fixed words. Host, path and service name are
    // passed on in their own case, since a path is case-sensitive.
    return transportFor(options.value("type"_L1).toLower(), options.value("headerType"_L1).toLower(), options.value("host"_L1),
                        options.value("path"_L1), options.value("serviceName"_L1));
}

// VLESS returns early with its own settings, so the insecure and ALPN options are read for the
// other schemes only. The caller passes a serverName already in ASCII form.
Json tlsFor(Scheme scheme, const Options &options, const QString &serverName)
{
    Json tls = objectFor(5);
    tls["enabled"] = true;
    tls["server_name"] = toStd(serverName);
    if (scheme == Scheme::Vless) {
        Json utls = objectFor(2);
        utls["enabled"] = true;
        const QString fp = options.value("fp"_L1);
        // A VLESS link without a fingerprint, or with an empty one, gets "chrome"; uTLS is enabled
        // for it either way.
        utls["fingerprint"] = fp.isEmpty() ? std::string("chrome") : toStd(fp);
        tls["utls"] = std::move(utls);
        if (options.value("security"_L1) == u"reality") {
            Json reality = objectFor(3);
            reality["enabled"] = true;
            const auto pbk = options.get("pbk"_L1);
            // A link without "pbk" gives null, whereas an empty "pbk=" gives an empty string.
            reality["public_key"] = pbk ? Json(toStd(*pbk)) : Json(nullptr);
            reality["short_id"] = toStd(options.value("sid"_L1));
            tls["reality"] = std::move(reality);
        }
        return tls;
    }
    // Only the exact value "1" counts, so "true" leaves certificate checks on. The spelling with
    // an underscore is accepted for TUIC alone.
    tls["insecure"] = options.value("insecure"_L1) == u"1" || options.value("allowInsecure"_L1) == u"1" ||
                      (scheme == Scheme::Tuic && options.value("allow_insecure"_L1) == u"1");
    // Hysteria2 gets "h3" whatever the link says, while TUIC takes the link's own list and falls
    // back to "h3" when that is empty.
    if (scheme == Scheme::Hysteria2)
        tls["alpn"] = Json::array({"h3"});
    if (scheme == Scheme::Tuic) {
        Json alpn = listOf(options.value("alpn"_L1));
        tls["alpn"] = alpn.empty() ? Json::array({"h3"}) : std::move(alpn);
    }
    return tls;
}

// The port a link names; without one (or with an empty one) HTTPS's 443, which Hysteria2,
// TUIC and Trojan servers take by default. The other schemes have no default port: their
// links must name it.
int portOf(const QUrl &url, Scheme scheme)
{
    // QUrl returns the -1 passed in when the link has no port, which keeps a missing port apart
    // from an explicit 0.
    const int port = url.port(-1);
    if (port == 0)
        refuse(u"port 0 is not a port"_s);
    if (port > 0)
        return port;
    if (scheme == Scheme::Vless || scheme == Scheme::Shadowsocks)
        refuse(u"the link names no port"_s);
    return 443;
}

// Percent-decoded text that must be UTF-8: JSON, and so every configuration, holds nothing else.
QString decodedUtf8(QStringView encoded, const char *what)
{
    // The bytes are checked before conversion, because fromUtf8 replaces invalid sequences without
    // an error and a password would silently change.
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toUtf8());
    if (!QByteArrayView(bytes).isValidUtf8())
        refuse(u"the %1 is not UTF-8 text"_s.arg(QLatin1StringView(what)));
    return QString::fromUtf8(bytes);
}

// The parts of a link every URL-shaped scheme shares.
struct UrlParts {
    QUrl url;
    QString host;
    QString tag;
};

// Besides returning the parts, it writes the host to `server`, which belongs to the caller's
// LinkReading.
UrlParts urlParts(const QString &text, const QString &scheme, QString &server)
{
    UrlParts parts{QUrl(text, QUrl::StrictMode), {}, {}};
    if (!parts.url.isValid())
        refuse(u"the link is not well-formed"_s);
    // QUrl gives the host lower-cased and an IPv6 literal without its brackets; an
    // internationalised name in its ASCII form.
    parts.host = parts.url.host(QUrl::EncodeUnicode).toLower();
    if (parts.host.isEmpty())
        refuse(u"the link names no server"_s);
    // Set before port and options are checked: if one of those checks throws, the host is still
    // there to name the skipped link.
    server = parts.host;
    const QString fragment = parts.url.fragment(QUrl::FullyDecoded);
    // Without a fragment the tag is built from the scheme as the link spells it, so "hy2" and the
    // host example.com give "hy2-example.com".
    parts.tag = fragment.isEmpty() ? scheme + QLatin1Char('-') + parts.host : fragment;
    return parts;
}

Json vlessTrojanOrHysteria2(Scheme kind, const QString &scheme, const QString &text, QString &server)
{
    const UrlParts parts = urlParts(text, scheme, server);
    const int port = portOf(parts.url, kind);
    const Options options(parts.url);
    // Without an "sni" option the host itself is the TLS name.
    const QString serverName = asciiName(options.get("sni"_L1).value_or(parts.host));
    // The user information decoded whole, ":" included (QUrl decodes it only in halves).
    const QString secret = decodedUtf8(parts.url.userInfo(QUrl::FullyEncoded), "password");
    // Hysteria2 runs over QUIC and takes none of these transports, so a "type" in its link is
    // neither read nor refused.
    const std::optional<Json> transport = kind == Scheme::Hysteria2 ? std::nullopt : queryTransport(options);

    Json outbound = outboundHead(kind == Scheme::Vless ? "vless" : kind == Scheme::Trojan ? "trojan" : "hysteria2", parts.tag,
                                 parts.host, port, 8);
    // VLESS identifies the user by uuid and has TLS only when the link asks for it with "tls" or
    // "reality". Trojan and Hysteria2 use the same part of the link as a password, and their
    // outbound gets TLS in each case.
    if (kind == Scheme::Vless) {
        outbound["uuid"] = toStd(secret);
        const QString flow = options.value("flow"_L1);
        if (!flow.isEmpty())
            outbound["flow"] = toStd(flow);
        const QString security = options.value("security"_L1);
        if (security == u"reality" || security == u"tls")
            outbound["tls"] = tlsFor(kind, options, serverName);
    } else {
        outbound["password"] = toStd(secret);
        outbound["tls"] = tlsFor(kind, options, serverName);
    }
    if (transport)
        outbound["transport"] = *transport;
    return outbound;
}

Json tuic(const QString &text, QString &server)
{
    const UrlParts parts = urlParts(text, u"tuic"_s, server);
    const int port = portOf(parts.url, Scheme::Tuic);
    const Options options(parts.url);
    const QString userInfo = parts.url.userInfo(QUrl::FullyEncoded);
    // Split while still encoded and at the first colon: in "id:a%3Ab:c" the uuid is "id" and the
    // password "a:b:c". Decoding first could cut in the wrong place.
    const qsizetype colon = userInfo.indexOf(u':');
    const QString uuid = decodedUtf8(QStringView(userInfo).first(colon < 0 ? userInfo.size() : colon), "uuid");
    // A missing password is accepted as empty, but an empty uuid refuses the link.
    const QString password = colon < 0 ? QString() : decodedUtf8(QStringView(userInfo).sliced(colon + 1), "password");
    if (uuid.isEmpty())
        refuse(u"the link names no uuid"_s);
    const QString congestion = options.value("congestion_control"_L1).toLower();
    // An empty value passes and its key is left out further down, so sing-box applies its own
    // default. The UDP relay mode is handled the same way.
    if (!congestion.isEmpty() && congestion != u"bbr" && congestion != u"cubic" && congestion != u"new_reno")
        refuse(u"congestion control %1 is not supported"_s.arg(congestion));
    const QString relay = options.value("udp_relay_mode"_L1).toLower();
    if (!relay.isEmpty() && relay != u"native" && relay != u"quic")
        refuse(u"UDP relay mode %1 is not supported"_s.arg(relay));

    Json outbound = outboundHead("tuic", parts.tag, parts.host, port, 9);
    outbound["uuid"] = toStd(uuid);
    outbound["password"] = toStd(password);
    if (!congestion.isEmpty())
        outbound["congestion_control"] = toStd(congestion);
    if (!relay.isEmpty())
        outbound["udp_relay_mode"] = toStd(relay);
    outbound["tls"] = tlsFor(Scheme::Tuic, options, asciiName(options.get("sni"_L1).value_or(parts.host)));
    return outbound;
}

// The ciphers sing-box's Shadowsocks client knows.
bool isShadowsocksMethod(const QString &method)
{
    static const QStringList methods{
        u"2022-blake3-aes-128-gcm"_s, u"2022-blake3-aes-256-gcm"_s, u"2022-blake3-chacha20-poly1305"_s,
        u"none"_s,                    u"aes-128-gcm"_s,             u"aes-192-gcm"_s,
        u"aes-256-gcm"_s,             u"chacha20-ietf-poly1305"_s,  u"xchacha20-ietf-poly1305"_s,
        u"aes-128-ctr"_s,             u"aes-192-ctr"_s,             u"aes-256-ctr"_s,
        u"aes-128-cfb"_s,             u"aes-192-cfb"_s,             u"aes-256-cfb"_s,
        u"rc4-md5"_s,                 u"chacha20-ietf"_s,           u"xchacha20"_s,
    };
    return methods.contains(method);
}

// Handles two forms. A link without "@" before its fragment is the older one and is rewritten into
// the newer, so that a single path below does the checks and builds the outbound. `text` is taken
// by value because it may be replaced.
Json shadowsocks(QString text, QString &server)
{
    // The older form is all base64 between "ss://" and "#": method:password@host:port.
    const qsizetype hash = text.indexOf(u'#');
    const QStringView body = QStringView(text).first(hash < 0 ? text.size() : hash).sliced(5);
    if (!body.contains(u'@')) {
        // The payload ends at the first "/" or "?". The rest is put back after the rebuilt
        // address, so a plugin option is still seen by the check below.
        const qsizetype end = std::min(body.indexOf(u'/') < 0 ? body.size() : body.indexOf(u'/'),
                                       body.indexOf(u'?') < 0 ? body.size() : body.indexOf(u'?'));
        const auto decoded = decodeLooseBase64(body.first(end));
        if (!decoded || !QByteArrayView(*decoded).isValidUtf8())
            refuse(u"the link is not well-formed"_s);
        const QString plain = QString::fromUtf8(*decoded);
        // The last "@" and the first colon are used, so a password may contain both: in
        // "aes-128-gcm:p@s:s@host:8388" the method is "aes-128-gcm", the password "p@s:s" and the
        // server part "@host:8388".
        const qsizetype at = plain.lastIndexOf(u'@');
        const qsizetype colon = plain.indexOf(u':');
        if (at < 0 || colon < 0 || colon > at)
            refuse(u"the link is not well-formed"_s);
        // Rebuilt as the plain form, the password percent-encoded so that QUrl reads it whole.
        text = u"ss://"_s + plain.first(colon) + u':' +
               QString::fromLatin1(plain.sliced(colon + 1, at - colon - 1).toUtf8().toPercentEncoding()) + plain.sliced(at) +
               body.sliced(end).toString() + (hash < 0 ? QString() : QStringView(text).sliced(hash).toString());
    }
    const UrlParts parts = urlParts(text, u"ss"_s, server);
    const int port = portOf(parts.url, Scheme::Shadowsocks);
    const Options options(parts.url);
    // Refused and not ignored, as the outbound built here would lack the plugin. The message names
    // it without its options: "obfs-local;obfs=http" is reported as "obfs-local".
    if (const QString plugin = options.value("plugin"_L1); !plugin.isEmpty())
        refuse(u"plugin %1 is not supported"_s.arg(plugin.section(u';', 0, 0)));
    // method:password, percent-encoded, or the two as URL-safe base64.
    const QString userInfo = parts.url.userInfo(QUrl::FullyEncoded);
    QString credentials;
    // Base64 has no colon in its alphabet, so a literal one marks the plain form.
    if (userInfo.contains(u':')) {
        credentials = decodedUtf8(userInfo, "password");
    } else {
        // Percent-decoded first, since the padding "=" may be written as "%3D", which the base64
        // reader would reject.
        const auto decoded = decodeLooseBase64(decodedUtf8(userInfo, "password"));
        if (!decoded || !QByteArrayView(*decoded).isValidUtf8())
            refuse(u"the method and password are not readable"_s);
        credentials = QString::fromUtf8(*decoded);
    }
    const qsizetype colon = credentials.indexOf(u':');
    if (colon < 0)
        refuse(u"the method and password are not readable"_s);
    // Cut at the first colon; later ones belong to the password. The method is matched without
    // regard to case, and the password keeps its own.
    const QString method = credentials.first(colon).toLower();
    if (!isShadowsocksMethod(method))
        refuse(u"cipher %1 is not supported"_s.arg(method));

    Json outbound = outboundHead("shadowsocks", parts.tag, parts.host, port, 6);
    outbound["method"] = toStd(method);
    outbound["password"] = toStd(credentials.sliced(colon + 1));
    return outbound;
}

// A VMess field as text: links write numbers both as numbers and as strings.
QString field(const Json &object, const char *key)
{
    // 443 and "443" both give "443", and text is trimmed. A missing key and a value of another
    // kind, such as null, true or 1.5, give empty text, so callers need just one test for
    // emptiness.
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return toQString(it->get_ref<const std::string &>()).trimmed();
    if (it->is_number_integer())
        return QString::number(it->get<long long>());
    return {};
}

Json vmess(QStringView text, QString &server)
{
    QStringView body = text.sliced(8);
    if (const qsizetype hash = body.indexOf(u'#'); hash >= 0)
        body = body.first(hash);
    const auto decoded = decodeLooseBase64(body);
    if (!decoded)
        refuse(u"the link is not base64"_s);
    const ParsedJson parsed = parseBoundedJson(decoded->toStdString(), 8, 64);
    if (!parsed.ok() || !parsed.value.is_object() || !QByteArrayView(*decoded).isValidUtf8())
        refuse(u"the link holds no readable settings"_s);
    const Json &settings = parsed.value;

    QString host = field(settings, "add").toLower();
    // QUrl removes the brackets of an IPv6 literal for the other schemes; here it is done by hand
    // so that "server" has the same form.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.sliced(1, host.size() - 2);
    if (host.isEmpty())
        refuse(u"the link names no server"_s);
    host = asciiName(host);
    // From here on a refusal can name the server.
    server = host;
    bool ok = false;
    // A missing or non-numeric port gives ok == false and is refused; VMess has no default port
    // here.
    const int port = field(settings, "port").toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        refuse(u"the link names no port"_s);
    const QString uuid = field(settings, "id");
    if (uuid.isEmpty())
        refuse(u"the link names no id"_s);
    const QString security = field(settings, "scy").toLower();
    static const QStringList securities{u"auto"_s,        u"none"_s,        u"zero"_s,
                                        u"aes-128-gcm"_s, u"aes-128-ctr"_s, u"chacha20-poly1305"_s};
    if (!security.isEmpty() && !securities.contains(security))
        refuse(u"cipher %1 is not supported"_s.arg(security));
    const QString tlsMode = field(settings, "tls").toLower();
    if (!tlsMode.isEmpty() && tlsMode != u"tls" && tlsMode != u"none")
        refuse(u"security %1 is not supported"_s.arg(tlsMode));
    const QString hostHeader = field(settings, "host");
    const QString path = field(settings, "path");
    const QString net = field(settings, "net").toLower();
    // "type" counts as a header type only when "net" is empty or "tcp", the case in which
    // transportFor looks at it. `path` is passed twice because it also serves as the gRPC service
    // name.
    const std::optional<Json> transport = transportFor(net, net.isEmpty() || net == u"tcp" ? field(settings, "type").toLower() : QString(),
                                                       hostHeader, path, path);
    const QString name = field(settings, "ps");

    Json outbound = outboundHead("vmess", name.isEmpty() ? u"vmess-"_s + host : name, host, port, 9);
    outbound["uuid"] = toStd(uuid);
    outbound["security"] = toStd(security.isEmpty() ? u"auto"_s : security);
    // A missing or unreadable "aid" becomes 0, which is what toInt returns on failure.
    outbound["alter_id"] = field(settings, "aid").toInt();
    if (tlsMode == u"tls") {
        Json tls = objectFor(4);
        tls["enabled"] = true;
        const QString sni = field(settings, "sni");
        // The TLS name is the first one present of "sni", the first host in "host" and the server
        // address. With no "sni" and "a.example,b.example" as host it is "a.example".
        tls["server_name"] = toStd(asciiName(!sni.isEmpty() ? sni : !hostHeader.isEmpty() ? hostHeader.section(u',', 0, 0) : host));
        if (Json alpn = listOf(field(settings, "alpn")); !alpn.empty())
            tls["alpn"] = std::move(alpn);
        // Set only when the link names a fingerprint; unlike for VLESS there is no default.
        if (const QString fp = field(settings, "fp"); !fp.isEmpty())
            tls["utls"] = Json::object({{"enabled", true}, {"fingerprint", toStd(fp)}});
        outbound["tls"] = std::move(tls);
    }
    if (transport)
        outbound["transport"] = *transport;
    return outbound;
}

} // namespace

// Accepts both the standard and the URL-safe alphabet, even mixed, with blanks and line breaks
// inside and with or without padding. Other characters give no value, which callers use to tell
// base64 from different text. Empty input decodes to empty bytes and is not a failure.
std::optional<QByteArray> decodeLooseBase64(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() + 3);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\n' || u == u'\r' || u == u'\t')
            continue;
        // Mapped to the standard alphabet so that one decoding call serves both.
        if (u == u'-')
            bytes.append('+');
        else if (u == u'_')
            bytes.append('/');
        else if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/' ||
                 u == u'=')
            bytes.append(char(u));
        else
            return std::nullopt;
    }
    // Padding only at the end, at most two, and the length it completes a multiple of four.
    const qsizetype firstPad = bytes.indexOf('=');
    if (firstPad >= 0) {
        if (bytes.size() - firstPad > 2 || bytes.size() % 4 != 0)
            return std::nullopt;
        // From the first "=" on there may be nothing else, which rejects text such as "YQ=a".
        for (qsizetype i = firstPad; i < bytes.size(); ++i)
            if (bytes[i] != '=')
                return std::nullopt;
    } else if (bytes.size() % 4 == 1) {
        // One leftover character holds six bits, too few for a byte, so no padding could complete
        // it.
        return std::nullopt;
    } else {
        // "YQ" has two characters and gets "==", which decodes to "a". The outer remainder keeps a
        // length that is already a multiple of four from getting four more.
        bytes.append(QByteArray((4 - bytes.size() % 4) % 4, '='));
    }
    auto result = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

// Has three outcomes: an endpoint; a refusal with its scheme and, when known, its server; or a
// reading with nothing set, for text that is not a link of a known scheme. Callers test the
// endpoint first and then the refusal.
LinkReading readShareLink(QStringView piece)
{
    LinkReading reading;
    const QString text = piece.trimmed().toString();
    const qsizetype colon = text.indexOf(u"://");
    // Also covers text that starts with "://" and so has no scheme.
    if (colon <= 0)
        return reading;
    const QString scheme = text.first(colon).toLower();
    const auto kind = schemeOf(scheme);
    if (!kind)
        return reading;
    // Kept as the link spells it, in lower case, so "hy2" is not turned into "hysteria2".
    reading.scheme = scheme;
    try {
        Json outbound;
        switch (*kind) {
        case Scheme::Vmess:
            outbound = vmess(text, reading.server);
            break;
        case Scheme::Shadowsocks:
            outbound = shadowsocks(text, reading.server);
            break;
        case Scheme::Tuic:
            outbound = tuic(text, reading.server);
            break;
        // VLESS, Trojan and Hysteria2 share one reader. A scheme added to the enum would land here
        // as well, so it needs its own case unless its links have the same shape.
        default:
            outbound = vlessTrojanOrHysteria2(*kind, scheme, text, reading.server);
            break;
        }
        // Copied out before the outbound is moved into the endpoint, since the reference points
        // into that object.
        QString tag = toQString(outbound["tag"].get_ref<const std::string &>());
        reading.endpoint.emplace(std::move(tag), std::move(outbound));
    } catch (const Refusal &refusal) {
        reading.refusal = refusal.reason;
    }
    return reading;
}

// Gives none both for a refused link and for text that is no link; readShareLink tells the two
// apart.
std::optional<Endpoint> parseShareLink(QStringView piece) { return readShareLink(piece).endpoint; }

} // namespace velmora
