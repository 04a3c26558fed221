// velmora-cli settings: every user setting as one JSON object under its preference key, and
// one setting changed through the controller operation the window uses.
//   settings                  prints {"proxyMode": …, "ipv6": …, …}
//   settings set KEY VALUE    changes KEY, then prints the settings; a key or value that is
//                             refused lists the valid choices, exits 1 and stores nothing

#include "commands.h"
#include "controller/appcontroller.h"
#include "tunnelsettings/tunnelsettings.h"
#include "catalogue/catalogue.h"
#include "core/displaytexts.h"
#include "core/failure.h"
#include "desktop/desktop.h"
#include "output.h"
#include "profile.h"

#include <QStringList>

namespace velmora::cli {

namespace {

const char kSettingsUsage[] = "usage: velmora-cli settings\n"
                              "       velmora-cli settings set KEY VALUE";

// The keys in the order they print, with the values `set` takes.
const QStringList kKeys{QStringLiteral("proxyMode"),      QStringLiteral("ipv6"),       QStringLiteral("splitMode"),
                        QStringLiteral("splitApps"),      QStringLiteral("selected"),   QStringLiteral("proto"),
                        QStringLiteral("startAtLogin"),   QStringLiteral("connectOnStart"),
                        QStringLiteral("keepInTray"),     QStringLiteral("notifications"),
                        QStringLiteral("subscriptionAutoUpdate")};

// The text doubles as the middle of the refusal that apply builds. Keys without a case of their
// own are the switches, so a new key of another kind needs its case here.
QString choicesOf(const QString &key)
{
    if (key == u"proxyMode")
        return QStringLiteral("smart or secure");
    if (key == u"splitMode")
        return QStringLiteral("bypass or only");
    if (key == u"splitApps")
        return QStringLiteral("application identifiers separated by commas (velmora-cli apps lists them), or none");
    if (key == u"selected")
        return QStringLiteral("a location id (velmora-cli locations lists them), or none for Smart Location");
    if (key == u"proto")
        return QStringLiteral("LOCATION=PROTOCOL, the protocol one of the location's: auto, vless, hysteria2, trojan");
    return QStringLiteral("true or false");
}

// Reads the controller's current state, so the same function serves the plain listing and the
// printout after a change.
Json settingsJson(const AppController &controller)
{
    Json json = Json::object();
    json["proxyMode"] = enumName(controller.tunnelSettings()->proxyMode()).toStdString();
    json["ipv6"] = controller.tunnelSettings()->ipv6();
    json["splitMode"] = enumName(controller.tunnelSettings()->splitMode()).toStdString();
    // A set has no fixed order; sorting makes two runs over the same selection print the same
    // array.
    QStringList apps(controller.tunnelSettings()->splitApps().begin(), controller.tunnelSettings()->splitApps().end());
    apps.sort();
    json["splitApps"] = Json::array();
    for (const QString &app : apps)
        json["splitApps"].push_back(app.toStdString());
    // No selection prints as null, whereas `set` takes the word none for it.
    if (const auto &selected = controller.catalogue()->selectedLocationId())
        json["selected"] = selected->toStdString();
    else
        json["selected"] = nullptr;
    // Maps location ids to protocol keys, and stays {} when no choice is stored.
    json["proto"] = Json::object();
    for (auto it = controller.catalogue()->protocolChoice().cbegin(); it != controller.catalogue()->protocolChoice().cend(); ++it)
        json["proto"][it.key().toStdString()] = it.value().toStdString();
    const Desktop &desktop = *controller.desktop();
    json["startAtLogin"] = desktop.startAtLogin();
    json["connectOnStart"] = desktop.connectOnStart();
    json["keepInTray"] = desktop.keepInTray();
    json["notifications"] = desktop.notifications();
    json["subscriptionAutoUpdate"] = controller.catalogue()->subscriptionAutoUpdate();
    return json;
}

// Exact and case-sensitive: "True" or "1" gives no value, which apply turns into a refusal.
std::optional<bool> parseBool(const QString &value)
{
    if (value == u"true")
        return true;
    if (value == u"false")
        return false;
    return std::nullopt;
}

// The pointer refers to an object held by the catalogue's list, so use it at once and don't keep
// it across a change of that list. An unknown id gives nullptr.
const Location *findLocation(const AppController &controller, const QString &id)
{
    for (const LocationPtr &location : controller.catalogue()->locations())
        if (location->id == id)
            return location.get();
    return nullptr;
}

// Checks the value against the restored profile and changes it; a refusal throws with the
// text to print.
QCoro::Task<> apply(AppController &controller, QString key, QString value)
{
    // Built before any branch so that every refusal reads the same. The three texts go into one
    // arg() call, which replaces in a single pass: a value such as "%1" is printed as typed.
    const QString refused = QStringLiteral("velmora-cli settings: %1 takes %2, not \"%3\"").arg(key, choicesOf(key), value);
    if (key == u"proxyMode" || key == u"splitMode") {
        if (key == u"proxyMode") {
            const auto mode = enumFromName<ProxyMode>(value);
            if (!mode)
                throw Failure(refused);
            co_await controller.tunnelSettings()->setProxyMode(*mode);
        } else {
            const auto mode = enumFromName<SplitMode>(value);
            if (!mode)
                throw Failure(refused);
            // Mode and applications are set by one call, so changing the mode passes the current
            // applications along; leaving them out would clear the selection. The splitApps branch
            // does the reverse with the mode.
            const QSet<QString> apps = controller.tunnelSettings()->splitApps();
            co_await controller.tunnelSettings()->setSplitTunnelling(*mode, QStringList(apps.begin(), apps.end()));
        }
    } else if (key == u"splitApps") {
        // The list given replaces the stored one. The whole value is checked before the setter
        // runs, so "a,,b" is refused without storing "a". An empty value splits into one empty
        // part and is refused too; clearing takes none, which leaves this list empty.
        QStringList apps;
        if (value != u"none") {
            for (const QString &part : value.split(u',')) {
                if (part.trimmed().isEmpty())
                    throw Failure(refused);
                apps << part.trimmed();
            }
        }
        co_await controller.tunnelSettings()->setSplitTunnelling(controller.tunnelSettings()->splitMode(), apps);
    } else if (key == u"selected") {
        if (value == u"none") {
            co_await controller.catalogue()->select(std::nullopt);
        } else {
            if (!findLocation(controller, value))
                throw Failure(refused);
            co_await controller.catalogue()->select(value);
        }
    } else if (key == u"proto") {
        // Splitting at the last "=" lets a location id contain one: "a=b=vless" gives the id "a=b"
        // and the key "vless". The test for split > 0 turns away both a missing "=" (-1) and an
        // empty id (0).
        const qsizetype split = value.lastIndexOf(u'=');
        const Location *location = split > 0 ? findLocation(controller, value.left(split)) : nullptr;
        const QString protocolKey = split > 0 ? value.mid(split + 1) : QString();
        // The null test has to come first, since the second operand dereferences location.
        if (!location || !availableProtocolKeys(*location).contains(protocolKey))
            throw Failure(refused);
        co_await controller.catalogue()->setProtocolChoice(location->id, protocolKey);
    } else {
        // Every remaining key is a switch, so the value is parsed once before the key picks the
        // setter.
        const auto enabled = parseBool(value);
        if (!enabled)
            throw Failure(refused);
        // The closing else takes any key not named above it, and relies on settingsCommand having
        // checked the key against kKeys. A switch added to that list needs its own branch here, or
        // its value would go to notifications.
        if (key == u"ipv6")
            co_await controller.tunnelSettings()->setIpv6(*enabled);
        else if (key == u"startAtLogin")
            co_await controller.desktop()->setStartAtLogin(*enabled);
        else if (key == u"connectOnStart")
            co_await controller.desktop()->setConnectOnStart(*enabled);
        else if (key == u"keepInTray")
            co_await controller.desktop()->setKeepInTray(*enabled);
        else if (key == u"subscriptionAutoUpdate")
            co_await controller.catalogue()->setSubscriptionAutoUpdate(*enabled);
        else
            co_await controller.desktop()->setNotifications(*enabled);
    }
}

} // namespace

int settingsCommand(const QStringList &args)
{
    if (args.isEmpty())
        return runOnProfile([](AppController &controller) -> QCoro::Task<int> {
            outJson(settingsJson(controller));
            co_return 0;
        });
    // first() needs a non-empty list, which the return above ensures. A wrong form exits with 2,
    // an unknown key or refused value with 1.
    if (args.first() != u"set" || args.size() != 3)
        return fail(QStringLiteral("velmora-cli: settings takes no arguments, or set KEY VALUE\n%1")
                        .arg(QLatin1String(kSettingsUsage)),
                    2);
    const QString key = args[1];
    const QString value = args[2];
    // The key is checked before the profile is opened; the value has to wait, because locations
    // and their protocols are known only after the restore.
    if (!kKeys.contains(key))
        return fail(QStringLiteral("velmora-cli settings: unknown key \"%1\". Keys: %2").arg(key, kKeys.join(u", ")));
    // The captures live in the closure, not in the coroutine's frame. They stay valid across
    // co_await because runOnProfile refers to this closure until its event loop ends.
    return runOnProfile([key, value](AppController &controller) -> QCoro::Task<int> {
        co_await apply(controller, key, value);
        // A refusal thrown by apply skips this line and reaches the handler in runOnProfile, so
        // settings are printed only after a change went through.
        outJson(settingsJson(controller));
        co_return 0;
    });
}

} // namespace velmora::cli
