// Parsing speed: share links of the three schemes (realistic lengths, mixed) at 1k, 10k
// and 100k links; links of every scheme and transport (vless and trojan over WebSocket and
// gRPC, vmess, ss, tuic among them), plain and as a base64 subscription, at 10k and 100k
// (compare 10k with ShareLinks/10000: within 2x); a pasted configuration of 1,000 outbounds, and 10,000 links or outbounds
// that all carry one name (each repeat gets a "-2", "-3", … suffix).
//   build/bin/velmora-parse-bench

#include "catalogue/servertext.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

namespace {

// Joins one link per line, picking the scheme from i % 3. Each name carries its own number, so
// none repeats and the renaming of duplicates stays out of this measurement; linksSharingOneName
// covers that.
QString links(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The last two octets run from 0 to 249: i = 1234 gives 198.51.4.234. Addresses start over
        // after 62,500 links, so the 100,000 size repeats some, but with another scheme and name.
        const QString host = QStringLiteral("%1.%2.%3.%4").arg(198).arg(51).arg((i / 250) % 250).arg(i % 250);
        switch (i % 3) {
        case 0:
            // The number is padded to the 12 digits of a UUID's last group, so i = 42 ends in
            // 000000000042. Chained arg calls fill the lowest marker left, hence i is passed
            // twice.
            lines << QStringLiteral("vless://6f0b6d4e-8a1c-4c55-9d0e-%1@%2:443?security=reality&sni=www.example.com"
                                    "&fp=chrome&pbk=Z1xH3nV8c0w2qPq4J6yTtKk9mR5sUvB7aLdEfGhIjKo&sid=a1b2c3d4"
                                    "&flow=xtls-rprx-vision&type=tcp#node%3-vless")
                         .arg(i, 12, 10, QLatin1Char('0')).arg(host).arg(i);
            break;
        case 1:
            lines << QStringLiteral("hysteria2://c3f1e0a2-%1@%2:443?sni=node%3.example.net&insecure=0#node%3-hy2")
                         .arg(i).arg(host).arg(i);
            break;
        default:
            // QString::arg also reads %25 as a marker, number 25. The three values use up %1, %2
            // and %3, so %25 survives as the URL escape for a percent sign; a fourth value here
            // would overwrite it.
            lines << QStringLiteral("trojan://b7d2%25pw-%1@%2:8443?sni=node%3.example.net&allowInsecure=0#node%3-trojan")
                         .arg(i).arg(host).arg(i);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Every scheme and transport in turn, at realistic lengths.
QString allSchemes(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString host = QStringLiteral("%1.%2.%3.%4").arg(198).arg(51).arg((i / 250) % 250).arg(i % 250);
        const QString n = QString::number(i);
        switch (i % 8) {
        case 0:
            lines << QStringLiteral("vless://6f0b6d4e-8a1c-4c55-9d0e-2b7a3f1c9e01@%1:443?security=reality&sni=www.example.com"
                                    "&fp=chrome&pbk=Z1xH3nV8c0w2qPq4J6yTtKk9mR5sUvB7aLdEfGhIjKo&sid=a1b2c3d4"
                                    "&flow=xtls-rprx-vision&type=tcp#node%2-vless").arg(host, n);
            break;
        case 1:
            lines << QStringLiteral("vless://6f0b6d4e-8a1c-4c55-9d0e-2b7a3f1c9e01@%1:443?encryption=none&security=tls"
                                    "&sni=cdn%2.example.net&type=ws&host=cdn%2.example.net&path=%2Fray%3Fed%3D2048#node%2-ws")
                         .arg(host, n);
            break;
        case 2:
            lines << QStringLiteral("trojan://b7d2pw-%2@%1:443?security=tls&sni=node%2.example.net&type=grpc&serviceName=tunnel"
                                    "#node%2-grpc").arg(host, n);
            break;
        case 3:
            lines << QStringLiteral("hysteria2://c3f1e0a2-%2@%1:443?sni=node%2.example.net&insecure=0#node%2-hy2").arg(host, n);
            break;
        case 4: {
            // A vmess link is a JSON object in base64, with the name in ps rather than after a
            // hash. The two-value arg replaces every %2 at once, and toBase64 adds no line breaks,
            // which keeps the link on one line of the list.
            const QByteArray settings = QStringLiteral(R"({"v":"2","ps":"node%2-vmess","add":"%1","port":"443",)"
                                                       R"("id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","scy":"auto",)"
                                                       R"("net":"ws","type":"none","host":"cdn%2.example.net","path":"/vm",)"
                                                       R"("tls":"tls","sni":"cdn%2.example.net","alpn":"","fp":"chrome"})")
                                            .arg(host, n).toUtf8();
            lines << QStringLiteral("vmess://") + QString::fromLatin1(settings.toBase64());
            break;
        }
        case 5:
            lines << QStringLiteral("ss://MjAyMi1ibGFrZTMtYWVzLTEyOC1nY206YlhsclpYa3hNak0wTlRZM09Ea3dNUT09@%1:8388#node%2-ss")
                         .arg(host, n);
            break;
        case 6:
            lines << QStringLiteral("tuic://2dd2f3c9-0000-4000-8000-000000000001:pw%2@%1:8443?congestion_control=bbr&alpn=h3"
                                    "&sni=node%2.example.net&udp_relay_mode=native#node%2-tuic").arg(host, n);
            break;
        default:
            lines << QStringLiteral("trojan://b7d2%25pw-%2@%1:8443?sni=node%2.example.net&allowInsecure=0#node%2-trojan")
                         .arg(host, n);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Every outbound gets its own tag. The third octet is i / 250 without wrapping, so addresses stay
// valid up to 64,000 outbounds; the 1,000 used here end at 198.51.3.249.
QString configuration(int count)
{
    QStringList outbounds;
    for (int i = 0; i < count; ++i)
        outbounds << QStringLiteral(R"({"type":"vless","tag":"node%1","server":"198.51.%2.%3","server_port":443,)"
                                    R"("uuid":"6f0b6d4e-8a1c-4c55-9d0e-2b7a3f1c9e01","flow":"xtls-rprx-vision",)"
                                    R"("tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"},)"
                                    R"("reality":{"enabled":true,"public_key":"Z1xH3nV8c0w2qPq4J6yTtKk9mR5sUvB7aLdEfGhIjKo","short_id":"a1b2"}}})")
                         .arg(i).arg(i / 250).arg(i % 250);
    return QStringLiteral(R"({"log":{"level":"info"},"outbounds":[)") + outbounds.join(QLatin1Char(',')) +
           QStringLiteral("]}");
}

void ShareLinks(benchmark::State &state)
{
    // Built before the loop, since the library times only the loop: the cost of making up the
    // links stays out of the result.
    const QString text = links(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseServerText(text));
    // Lets the library report links per second: 10 iterations over 10,000 links count as 100,000
    // items. That makes runs of different sizes comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Each size is ten times the last, so a parser whose cost grows in step with the input shows about
// the same rate at all three.
BENCHMARK(ShareLinks)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void AllSchemes(benchmark::State &state)
{
    const QString text = allSchemes(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseServerText(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AllSchemes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same links as a subscription server sends them: base64, in lines of 76.
void AllSchemesAsSubscription(benchmark::State &state)
{
    // The newlines between links are encoded with them, so the links can be told apart only after
    // decoding.
    const QString encoded = QString::fromLatin1(allSchemes(int(state.range(0))).toUtf8().toBase64());
    QString text;
    // 76 characters are 19 whole base64 groups, or 57 bytes, so no group is split between lines.
    // At the end mid returns what is left: 200 characters become lines of 76, 76 and 48.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        text += encoded.mid(i, 76) + QLatin1Char('\n');
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseServerText(text));
    // Counts links, not base64 lines, so the rate can be set beside that of AllSchemes/10000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AllSchemesAsSubscription)->Arg(10000)->Unit(benchmark::kMillisecond);

void PastedConfiguration(benchmark::State &state)
{
    const QString text = configuration(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseServerText(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PastedConfiguration)->Arg(1000)->Unit(benchmark::kMillisecond);

// One fragment for every link, and a few links whose own tag is a suffix the repeats would
// otherwise take.
QString linksSharingOneName(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("trojan://pw-%1@198.51.%2.%3:443?sni=node.example.net#node")
                     .arg(i).arg((i / 250) % 250).arg(i % 250);
    // For 10,000 this adds ten links, node-2, node-1002 and so on to node-9002, placed after all
    // the plain repeats.
    for (int i = 2; i < count; i += 1000)
        lines << QStringLiteral("trojan://pw@203.0.113.1:443#node-%1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// A search for a free name that began again at -2 for each repeat would test about 50 million
// names at this size, so such growth would stand out against ShareLinks/10000.
void LinksSharingOneName(benchmark::State &state)
{
    const QString text = linksSharingOneName(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseServerText(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LinksSharingOneName)->Arg(10000)->Unit(benchmark::kMillisecond);

void ConfigurationSharingOneName(benchmark::State &state)
{
    QStringList outbounds;
    for (int i = 0; i < state.range(0); ++i)
        outbounds << QStringLiteral(R"({"type":"trojan","tag":"node","server":"198.51.%1.%2","server_port":443,"password":"pw"})")
                         .arg(i / 250).arg(i % 250);
    const QString text = QStringLiteral(R"({"outbounds":[)") + outbounds.join(QLatin1Char(',')) + QStringLiteral("]}");
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseServerText(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ConfigurationSharingOneName)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs what the BENCHMARK lines registered during static initialisation. The
// option --benchmark_filter=ShareLinks picks out one of them.
BENCHMARK_MAIN();
