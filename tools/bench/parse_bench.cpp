// Parsing speed: share links of the three schemes (realistic lengths, mixed) at 1k, 10k
// and 100k links, a pasted configuration of 1,000 outbounds, and 10,000 links or outbounds
// that all carry one name (each repeat gets a "-2", "-3", … suffix).
//   build/bin/velmora-parse-bench

#include "catalogue/servertext.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

namespace {

QString links(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString host = QStringLiteral("%1.%2.%3.%4").arg(198).arg(51).arg((i / 250) % 250).arg(i % 250);
        switch (i % 3) {
        case 0:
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
            lines << QStringLiteral("trojan://b7d2%25pw-%1@%2:8443?sni=node%3.example.net&allowInsecure=0#node%3-trojan")
                         .arg(i).arg(host).arg(i);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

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
    const QString text = links(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::parseServerText(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ShareLinks)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
    for (int i = 2; i < count; i += 1000)
        lines << QStringLiteral("trojan://pw@203.0.113.1:443#node-%1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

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

BENCHMARK_MAIN();
