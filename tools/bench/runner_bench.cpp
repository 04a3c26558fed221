// Tunnel benchmarks, whole-process timing (run inside tests/tunnel/in-netns.sh):
//   connect overhead: SingBoxRunner::start until "sing-box started", against `sing-box run`
//   of the same configuration started directly and timed to the same line;
//   log ingestion: a stand-in that prints 200,000 lines, through the runner's line handling.
//
//   velmora-runner-bench SING_BOX FAKE_SINGBOX [RUNS]

#include "tunnel/configbuilder.h"
#include "runtask.h"
#include "catalogue/sharelink.h"
#include "tunnel/singboxrunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;

namespace {

// Takes a copy because sorting reorders it. Needs at least one sample; an even count gives the
// upper of the two middle values, so 4 samples give the third smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString benchConfig()
{
    // Server and check address are both on loopback, so neither brings a remote host into the
    // timing.
    const QList<Endpoint> endpoints{*parseShareLink(u"trojan://pw@127.0.0.1:9?insecure=1#lo-trojan")};
    return buildSingBoxConfig({.endpoints = endpoints,
                               .desktopNet = DesktopNet::Tun,
                               .proxyMode = ProxyMode::Secure,
                               .connectivityCheckUrl = QStringLiteral("https://127.0.0.1:9/generate_204")})
        .text;
}

// `sing-box run` started directly, timed to its "sing-box started" line.
double directStart(const QString &singBox, const QString &folder)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    // Reads config.json without writing it, so the file must already be in place: in main a
    // runner.start in the same folder comes before each call.
    process.start(singBox, {QStringLiteral("run"), QStringLiteral("-c"), QDir(folder).filePath(QStringLiteral("config.json")),
                            QStringLiteral("-D"), folder});
    QByteArray seen;
    // Output is collected because the line can arrive split over several reads. The 20 seconds
    // limit each wait, not the whole start.
    while (!seen.contains("sing-box started") && process.waitForReadyRead(20000))
        seen += process.readAll();
    const double ms = timer.nsecsElapsed() / 1e6;
    // The time is already taken, so shutdown is not counted. The wait gives this process up to 5
    // seconds to end before the next round.
    process.terminate();
    process.waitForFinished(5000);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: velmora-runner-bench SING_BOX FAKE_SINGBOX [RUNS]\n");
        return 2;
    }
    const int runs = args.value(3, QStringLiteral("21")).toInt();
    // Declared before the runners, so the folder is deleted only after they are destroyed.
    QTemporaryDir dir;
    SingBoxRunner::Setup setup;
    setup.workingFolder = dir.filePath(QStringLiteral("work"));
    setup.executable = args[1];
    setup.assetsFolder = dir.path();
    SingBoxRunner runner(setup);

    std::vector<double> viaRunner, direct;
    // Runner and direct start alternate, so a slow spell of the machine affects both. The runner
    // is stopped before the direct start, which uses the same folder.
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        velmora::test::runTask(runner.start(benchConfig(), DesktopNet::Tun));
        viaRunner.push_back(timer.nsecsElapsed() / 1e6);
        velmora::test::runTask(runner.stop());
        direct.push_back(directStart(args[1], setup.workingFolder));
    }
    std::printf("connect: runner %.1f ms, direct %.1f ms, overhead %.1f ms (median of %d; target <= 10 ms)\n",
                median(viaRunner), median(direct), median(viaRunner) - median(direct), runs);

    SingBoxRunner::Setup floodSetup = setup;
    floodSetup.executable = args[2];
    SingBoxRunner flood(floodSetup);
    // Set only now, so the connect runs above started without it, and before flood.start, as a
    // process gets its environment when it starts.
    qputenv("FAKE_SINGBOX", "flood200k");
    std::vector<double> ingest;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        velmora::test::runTask(flood.start(QStringLiteral("{}"), DesktopNet::Tun));
        ingest.push_back(timer.nsecsElapsed() / 1e6);
        velmora::test::runTask(flood.stop());
    }
    std::printf("log ingestion: 200,000 lines in %.0f ms (median of 5, including the stand-in printing them; target < 500 ms)\n",
                median(ingest));
    // The targets are only printed; missing one does not change the exit status.
    return 0;
}
