// velmora-cli parse [--catalogue] [--explain] [FILE]: what Velmora makes of a server text;
// with --explain also the links it left out and why.

#include "catalogue/locationlists.h"
#include "commands.h"
#include "core/failure.h"
#include "output.h"
#include "catalogue/servertext.h"

#include <QFile>

namespace velmora::cli {

namespace {

// The "endpoints" array is what `config --endpoints` reads back, so its keys are a format shared
// with that command. Each outbound is put in as the nested JSON the endpoint builds, not as a
// string.
Json locationJson(const Location &location)
{
    Json object = Json::object();
    object["id"] = toStd(location.id);
    object["name"] = toStd(location.name);
    object["countryCode"] = toStd(location.countryCode);
    object["preferred"] = location.preferred;
    Json endpoints = Json::array();
    for (const Endpoint &endpoint : location.endpoints) {
        Json entry = Json::object();
        entry["tag"] = toStd(endpoint.tag());
        entry["outbound"] = endpoint.outbound();
        endpoints.push_back(std::move(entry));
    }
    object["endpoints"] = std::move(endpoints);
    return object;
}

} // namespace

Json locationListJson(const LocationList &locations)
{
    // Starting from an array rather than a default value makes an empty list print as [] instead
    // of null.
    Json list = Json::array();
    for (const LocationPtr &location : locations)
        list.push_back(locationJson(*location));
    return list;
}

int parseCommand(const QStringList &args)
{
    bool catalogue = false;
    bool explain = false;
    QString path;
    // Options and FILE may come in any order. Only a leading "--" marks an option, so "-" and even
    // "-x" count as FILE. With `parse a.txt b.txt` the first fills path, and the second falls
    // through to the error with exit code 2.
    for (const QString &arg : args) {
        if (arg == u"--catalogue")
            catalogue = true;
        else if (arg == u"--explain")
            explain = true;
        else if (path.isEmpty() && (!arg.startsWith(u"--") || arg == u"-"))
            path = arg;
        else
            return fail(QStringLiteral("velmora-cli parse: %1\nusage: velmora-cli parse [--catalogue] [--explain] [FILE]")
                            .arg(arg.startsWith(u"--") ? QStringLiteral("unknown option \"%1\"").arg(arg)
                                                       : QStringLiteral("one FILE at most, \"%1\" is a second").arg(arg)),
                        2);
    }
    QFile file;
    // Without FILE, or with "-", the text comes from standard input. The comma expression sets the
    // name before open() runs, and its value is that of open().
    const bool ok = path.isEmpty() || path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!ok)
        return fail(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QString text = QString::fromUtf8(file.readAll());
    try {
        // --catalogue wins over --explain: with both, the output is the plain array without the
        // skipped links.
        if (catalogue || !explain) {
            outJson(locationListJson(catalogue ? parseCatalogueText(text) : parseServerText(text)));
            return 0;
        }
        const ServerTextReading reading = readServerText(text);
        Json skipped = Json::array();
        for (const SkippedLink &link : reading.skipped) {
            Json entry = Json::object();
            entry["piece"] = link.piece;
            entry["scheme"] = toStd(link.scheme);
            // The key is left out when no server is given, so a reader has to treat it as
            // optional.
            if (!link.server.isEmpty())
                entry["server"] = toStd(link.server);
            entry["reason"] = toStd(link.reason);
            skipped.push_back(std::move(entry));
        }
        Json result = Json::object();
        result["locations"] = locationListJson(reading.locations);
        result["skipped"] = std::move(skipped);
        outJson(result);
        return 0;
    } catch (const Failure &failure) {
        // Parsing finishes before outJson writes anything, so a Failure from it leaves standard
        // output empty and gives exit code 1.
        return fail(failure.message());
    }
}

} // namespace velmora::cli
