// velmora-cli config: the sing-box configuration a connection would run with, and
// optionally whether the bundled sing-box accepts it.
// Without --rules it takes the rules stored on this computer, as a connect would (the rules
// velmora-cli rule adds); it reads nothing else of the profile and chooses no location: the
// endpoints are the file's, all of them. For
// the locations the window lists (the account's of a signed-in user among them), give it what
// `velmora-cli locations` prints: `velmora-cli locations | velmora-cli config --endpoints -`.

#include "core/boundedjson.h"
#include "commands.h"
#include "tunnel/configbuilder.h"
#include "core/enums.h"
#include "core/preferences.h"
#include "output.h"
#include "platform/platform.h"
#include "rules/rule.h"
#include "rules/userrules.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <optional>

namespace velmora::cli {

using namespace Qt::StringLiterals;

namespace {

const char kConfigUsage[] =
    "usage: velmora-cli config --endpoints FILE [--net tun|systemProxy|none] [--ipv6] [--mode smart|secure]\n"
    "                          [--rules FILE] [--split-mode bypass|only] [--split-apps ID,ID...]\n"
    "                          [--check-url URL] [--check]\n"
    "FILE: what `velmora-cli parse` prints (\"-\" for standard input); the rules FILE: a JSON rule list\n"
    "(without --rules: the rules stored on this computer); ID: an application's desktop file id, resolved\n"
    "to its program on this computer as at a connect";

struct Options {
    QString endpointsPath;
    DesktopNet net = DesktopNet::Tun;
    bool ipv6 = false;
    ProxyMode mode = ProxyMode::Smart;
    QString rulesPath;
    SplitMode splitMode = SplitMode::Bypass;
    QSet<QString> splitApps;
    QString checkUrl = defaultConnectivityCheckUrl();
    bool check = false;
};

// The options, or what is wrong with them in `error`.
std::optional<Options> parseOptions(const QStringList &args, QString &error)
{
    Options options;
    const QStringList withValue = {u"--endpoints"_s, u"--rules"_s, u"--check-url"_s, u"--split-apps"_s,
                                   u"--net"_s,       u"--mode"_s,  u"--split-mode"_s};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == u"--ipv6") {
            options.ipv6 = true;
            continue;
        }
        if (arg == u"--check") {
            options.check = true;
            continue;
        }
        if (!withValue.contains(arg)) {
            error = QStringLiteral("unknown option \"%1\"").arg(arg);
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1 needs a value").arg(arg);
            return std::nullopt;
        }
        const QString &value = args[++i];
        const auto refuse = [&](const char *allowed) {
            error = QStringLiteral("%1 takes %2, not \"%3\"").arg(arg, QLatin1String(allowed), value);
            return std::nullopt;
        };
        if (arg == u"--endpoints") {
            options.endpointsPath = value;
        } else if (arg == u"--rules") {
            options.rulesPath = value;
        } else if (arg == u"--check-url") {
            options.checkUrl = value;
        } else if (arg == u"--split-apps") {
            for (const QString &app : value.split(u',', Qt::SkipEmptyParts))
                if (const QString trimmed = app.trimmed(); !trimmed.isEmpty())
                    options.splitApps.insert(trimmed);
        } else if (arg == u"--net") {
            const auto net = enumFromName<DesktopNet>(value);
            if (!net)
                return refuse("tun, systemProxy or none");
            options.net = *net;
        } else if (arg == u"--mode") {
            const auto mode = enumFromName<ProxyMode>(value);
            if (!mode)
                return refuse("smart or secure");
            options.mode = *mode;
        } else {
            const auto splitMode = enumFromName<SplitMode>(value);
            if (!splitMode)
                return refuse("bypass or only");
            options.splitMode = *splitMode;
        }
    }
    if (options.endpointsPath.isEmpty()) {
        error = QStringLiteral("--endpoints FILE is required");
        return std::nullopt;
    }
    return options;
}

// The whole file, or standard input for "-"; the reason on failure.
std::optional<QByteArray> readInput(const QString &path, QString &error)
{
    QFile file;
    const bool ok = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                 : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!ok) {
        error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// Every endpoint of every location, in order, as `velmora-cli parse` printed them.
std::optional<QList<Endpoint>> endpointsFrom(const QByteArray &text, const QString &path, QString &error)
{
    const ParsedJson parsed = parseBoundedJson(std::string_view(text.constData(), size_t(text.size())));
    if (!parsed.ok()) {
        error = QStringLiteral("%1 is not JSON: %2").arg(path, parsed.error);
        return std::nullopt;
    }
    if (!parsed.value.is_array()) {
        error = QStringLiteral("%1 must hold a list of locations.").arg(path);
        return std::nullopt;
    }
    QList<Endpoint> endpoints;
    for (const Json &location : parsed.value) {
        if (!location.is_object() || !location.contains("endpoints") || !location.at("endpoints").is_array()) {
            error = QStringLiteral("%1: every location needs an \"endpoints\" list.").arg(path);
            return std::nullopt;
        }
        for (const Json &entry : location.at("endpoints")) {
            if (!entry.is_object() || !entry.contains("tag") || !entry.at("tag").is_string() || !entry.contains("outbound")
                || !entry.at("outbound").is_object()) {
                error = QStringLiteral("%1: every endpoint needs a string \"tag\" and an \"outbound\" object.").arg(path);
                return std::nullopt;
            }
            endpoints.append(Endpoint(toQString(entry.at("tag").get_ref<const std::string &>()), entry.at("outbound")));
        }
    }
    return endpoints;
}

// The bundled sing-box, unless the environment names another one.
QString singBoxPath()
{
    const QString overridden = qEnvironmentVariable("ZENTREL_SINGBOX");
    return overridden.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/sing-box") : overridden;
}

// Runs `sing-box check` on the configuration in a folder laid out as the tunnel's working
// folder: the rule-set files are copied from the assets beside velmora-cli when they are
// there (Smart mode needs them; without them sing-box names the missing file).
int checkWithSingBox(const QString &config)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return fail(QStringLiteral("Cannot create a temporary folder: %1").arg(folder.errorString()));
    const QString configPath = folder.filePath(QStringLiteral("config.json"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0 || !file.flush())
        return fail(QStringLiteral("Cannot write %1: %2").arg(configPath, file.errorString()));
    file.close();

    const QDir assets(QCoreApplication::applicationDirPath() + QStringLiteral("/assets/rules"));
    QDir(folder.path()).mkpath(QStringLiteral("rules"));
    for (const char *name : {"geosite-cn.srs", "geoip-cn.srs"})
        QFile::copy(assets.filePath(QLatin1String(name)), folder.filePath(QStringLiteral("rules/") + QLatin1String(name)));

    const QString program = singBoxPath();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -D changes into the folder first, so the configuration's path is given in full.
    process.start(program, {QStringLiteral("check"), QStringLiteral("-c"), configPath, QStringLiteral("-D"), folder.path()});
    if (!process.waitForStarted(10000))
        return fail(QStringLiteral("Cannot run %1: %2").arg(program, process.errorString()));
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return fail(QStringLiteral("%1 check did not finish within a minute.").arg(program));
    }
    const QByteArray output = process.readAll().trimmed();
    if (!output.isEmpty())
        fail(QString::fromUtf8(output));
    if (process.exitStatus() != QProcess::NormalExit)
        return fail(QStringLiteral("%1 check crashed.").arg(program));
    return process.exitCode();
}

// The rules stored in this computer's settings file, deleted ones included (the
// configuration leaves those and the disabled ones out, as at a connect).
QList<Rule> storedRules()
{
    const std::unique_ptr<Preferences> preferences = QCoro::waitFor(
        Preferences::open(QDir(platform::preferencesFolder()).filePath(QStringLiteral("preferences.json"))));
    UserRules stored;
    stored.restore(preferences.get());
    return stored.rules();
}

} // namespace

int configCommand(const QStringList &args)
{
    QString error;
    const std::optional<Options> options = parseOptions(args, error);
    if (args.isEmpty())
        return fail(QString::fromLatin1(kConfigUsage), 2);
    if (!options)
        return fail(QStringLiteral("velmora-cli config: %1\n%2").arg(error, QString::fromLatin1(kConfigUsage)), 2);

    const std::optional<QByteArray> endpointsText = readInput(options->endpointsPath, error);
    if (!endpointsText)
        return fail(error);
    const std::optional<QList<Endpoint>> endpoints = endpointsFrom(*endpointsText, options->endpointsPath, error);
    if (!endpoints)
        return fail(error);
    if (endpoints->isEmpty())
        return fail(QStringLiteral("No endpoint in %1").arg(options->endpointsPath));

    QList<Rule> rules;
    if (!options->rulesPath.isEmpty()) {
        const std::optional<QByteArray> rulesText = readInput(options->rulesPath, error);
        if (!rulesText)
            return fail(error);
        // Entries that are not rules are skipped, but a file that is no list at all is a mistake.
        const ParsedJson parsed = parseBoundedJson(std::string_view(rulesText->constData(), size_t(rulesText->size())));
        if (!parsed.ok() || !parsed.value.is_array())
            return fail(QStringLiteral("%1 must hold a JSON list of rules.").arg(options->rulesPath));
        rules = rulesFromJsonText(QString::fromUtf8(*rulesText), QDateTime::currentDateTimeUtc());
    } else {
        rules = storedRules();
    }

    // The applications resolve as at a connect: their desktop entries' programs on this computer.
    QStringList splitIds(options->splitApps.cbegin(), options->splitApps.cend());
    splitIds.sort();
    const QList<AppExecutables> splitPrograms = splitIds.isEmpty() ? QList<AppExecutables>() : platform::appExecutables(splitIds);

    const SingBoxConfig built = buildSingBoxConfig({.endpoints = *endpoints,
                                               .desktopNet = options->net,
                                               .ipv6 = options->ipv6,
                                               .proxyMode = options->mode,
                                               .rules = rules,
                                               .splitMode = options->splitMode,
                                               .splitApps = options->splitApps,
                                               .splitPrograms = splitPrograms,
                                               .connectivityCheckUrl = options->checkUrl});
    if (built.rulesLeftOut == 1)
        fail(QStringLiteral("1 rule is not valid and was left out."));
    else if (built.rulesLeftOut > 1)
        fail(QStringLiteral("%1 rules are not valid and were left out.").arg(built.rulesLeftOut));
    if (built.appsLeftOut > 0) {
        QStringList missing;
        for (const AppExecutables &program : splitPrograms)
            if (!program.resolved())
                missing << program.id;
        fail(QStringLiteral("%1 of split tunnelling's applications %2 no program that can be matched and %3 left out: %4")
                 .arg(built.appsLeftOut)
                 .arg(built.appsLeftOut == 1 ? QStringLiteral("has") : QStringLiteral("have"),
                      built.appsLeftOut == 1 ? QStringLiteral("was") : QStringLiteral("were"), missing.join(u", ")));
    }
    // Printed with everything outside printable ASCII escaped; sing-box reads it the same.
    const Json printed = Json::parse(built.text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (printed.is_discarded())
        out(built.text);
    else
        outJson(printed, -1);
    if (!options->check)
        return 0;
    std::fflush(stdout);
    return checkWithSingBox(built.text);
}

} // namespace velmora::cli
