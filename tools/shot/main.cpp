// velmora-shot: renders one screen of the app, in a given state, to a PNG, or keeps it on
// screen for a while and reports how many frames it drew and the CPU time it took.
//
//   velmora-shot --screen onboarding|home|picker|protocols|import|account|devices|rules|rule-editor|tray-menu|
//                         settings|proxy-mode|split|logs|cant-connect|live-chat
//                [--log FILE] [--page N] [--apps FILE] [--prefs JSON] [--servers FILE] [--import FILE]
//                [--subscription USERINFO] [--clipboard FILE]
//                [--search TEXT] [--edit RULE-ID]
//                [--state off|connecting|on|reconnecting|error] [--working PROTOCOL] [--message TEXT]
//                [--probes TAG=RESULT;…]
//                [--latency ID=MS|refused|timeout|unreachable|no-answer,…] [--api URL] [--create] [--device-limit]
//                [--click NAME]… [--set NAME.PROPERTY=VALUE]…
//                [--size 440x800] (--out FILE.png | --measure SECONDS)
//
// --prefs holds stored settings as the preferences file would (for example
// '{"proxyMode":"secure"}'); the screen decides `onboarded`. --import imports a file of
// servers before the screen opens; with --subscription they are a subscription's answer,
// whose provider sent that Subscription-Userinfo ("upload=…; download=…; total=…; expire=…"). The rules screens take their rules from the "rules"
// setting (the rules' JSON text); --search types into the rules screen's search, and
// rule-editor opens the editor for a new rule, or with --edit for that rule. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise, with animations reduced (unless
// VELMORA_REDUCED_MOTION says otherwise) so the picture does not depend on timing.
//
// --api points the account at a backend (only ever a local one, such as velmora-dev-backend);
// VELMORA_SHOT_TOKEN (never an argument, which every user of the machine can read) is the
// session the keyring holds at start, so the screens show it signed in.
// --screen account opens the account screen from the home screen, in create-account mode
// with --create. --screen devices opens Device Management; --device-limit first enters the
// state of a sign-in refused at the device limit (three devices, two allowed). --set then
// sets a property of a named item, for example --set accountScreen.codeSent=true.
// --click presses named items once the screen is open: --screen settings --click help:ipv6
// shows a help sheet.
// --screen split opens split tunnelling with the applications of --apps (none without it): a
// line per application, "identifier|name|flags|icon" with flags empty or "system", and icon
// empty, "#rrggbb" for a plain coloured tile, or an image file beside the list.
// --screen tray-menu draws the tray's menu (its Location menu open) under the tray icon of
// each state; --tray shows the settings as on a desktop with a tray.
// --screen logs shows the lines of --log FILE as sing-box's log; cant-connect is the sheet
// behind the home screen's "Need help?" (in the error state); live-chat the Live chat screen.

#include "account/account.h"
#include "account/apiclient.h"
#include "catalogue/catalogue.h"
#include "catalogue/subscription.h"
#include "controller/appcontroller.h"
#include "connection/connection.h"
#include "core/failure.h"
#include "fakeapplist.h"
#include "memorysecurestore.h"
#include "support/support.h"
#include "desktop/desktop.h"
#include "ui/startup.h"
#include "ui/tray.h"
#include "controller/statepreview.h"

#include <QCommandLineParser>
#include <QCoroTimer>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <nlohmann/json.hpp>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// A latency as --latency gives it: milliseconds, or an outcome's name ("-1" is a time-out).
velmora::Latency shownLatency(const QString &text)
{
    using Outcome = velmora::Latency::Outcome;
    bool number = false;
    const qint64 ms = text.toLongLong(&number);
    if (number && ms >= 0)
        return velmora::Latency::answered(ms);
    if (text == u"refused")
        return velmora::Latency::failed(Outcome::Refused);
    if (text == u"unreachable")
        return velmora::Latency::failed(Outcome::Unreachable);
    if (text == u"no-answer")
        return velmora::Latency::failed(Outcome::NoAnswer);
    return velmora::Latency::failed(Outcome::TimedOut);
}

// A protocol test row as the command line writes it, as the screen shows it: "OK 143 ms",
// "HTTP 403", "testing…", "FAIL: Timed out", "FAIL: reason".
velmora::ProbeResult probeResultFromShotText(const QString &text)
{
    using velmora::ProbeResult;
    if (text.startsWith(u"OK "))
        return ProbeResult::ok(text.mid(3).section(QLatin1Char(' '), 0, 0).toLongLong());
    if (text.startsWith(u"HTTP "))
        return ProbeResult::http(text.mid(5).toInt());
    if (text.startsWith(u"testing"))
        return ProbeResult::testing();
    const QString reason = text.startsWith(u"FAIL: ") ? text.mid(6) : text;
    return reason.compare(u"Timed out", Qt::CaseInsensitive) == 0 ? ProbeResult::failed(ProbeResult::Reason::TimedOut)
                                                                   : ProbeResult::failed(ProbeResult::Reason::Other, reason);
}

using velmora::AppController;

class FixedClipboard final : public velmora::Clipboard {
public:
    explicit FixedClipboard(QString text) : m_text(std::move(text)) {}
    QString text() const override { return m_text; }
    void setText(const QString &text) override { m_text = text; }

private:
    QString m_text;
};

QString assetsFolder() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets")); }

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw velmora::Failure(QStringLiteral("Cannot read ") + path);
    return QString::fromUtf8(file.readAll());
}

QCoro::Task<> settle(int ms)
{
    QTimer timer;
    timer.start(std::chrono::milliseconds(ms));
    co_await timer;
}

// Items inside popups and repeaters are found through the visual tree.
QQuickItem *findItem(QQuickItem *from, const QString &name, bool prefix = false)
{
    if (!from)
        return nullptr;
    if (prefix ? from->objectName().startsWith(name) : from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *hit = findItem(child, name, prefix))
            return hit;
    return nullptr;
}

bool click(QQuickView &view, const QString &name, bool prefix = false)
{
    QQuickItem *item = findItem(view.contentItem(), name, prefix);
    if (!item) {
        QTextStream(stderr) << "Nothing named " << name << " on screen" << Qt::endl;
        return false;
    }
    return QMetaObject::invokeMethod(item, "clicked");
}

// NAME.PROPERTY=VALUE, the value converted to the property's type.
bool setProperty(QQuickView &view, const QString &assignment)
{
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    const QString target = assignment.left(eq);
    const qsizetype dot = target.lastIndexOf(QLatin1Char('.'));
    if (eq < 0 || dot < 0) {
        QTextStream(stderr) << "--set wants NAME.PROPERTY=VALUE, not " << assignment << Qt::endl;
        return false;
    }
    QQuickItem *item = findItem(view.contentItem(), target.left(dot));
    if (!item) {
        QTextStream(stderr) << "Nothing named " << target.left(dot) << " on screen" << Qt::endl;
        return false;
    }
    const QByteArray property = target.mid(dot + 1).toUtf8();
    const int index = item->metaObject()->indexOfProperty(property.constData());
    // The text converted to the property's own type ("true", "42"); a text stays a text.
    QVariant value(assignment.mid(eq + 1));
    if (index >= 0 && value.canConvert(item->metaObject()->property(index).metaType()))
        value.convert(item->metaObject()->property(index).metaType());
    if (index < 0 || !item->setProperty(property.constData(), value)) {
        QTextStream(stderr) << target.left(dot) << " has no property " << property << Qt::endl;
        return false;
    }
    return true;
}

// A sign-in refused because the account already uses its two devices on three others.
void enterSampleDeviceLimit(AppController &controller)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto iso = [](const QDateTime &time) { return time.toString(Qt::ISODate).toStdString(); };
    velmora::Json devices = velmora::Json::array();
    devices.push_back({{"id", "pixel"}, {"device", "Pixel 8"}, {"platform", "android"}, {"model", "Pixel 8"}, {"locked", false},
                       {"created_at", iso(now.addDays(-41))}, {"last_seen", iso(now.addSecs(-25 * 60))}});
    devices.push_back({{"id", "mac"}, {"device", "Studio MacBook"}, {"platform", "macos"}, {"model", "MacBook Air"}, {"locked", true},
                       {"created_at", iso(now.addDays(-12))}, {"last_seen", iso(now.addSecs(-5 * 3600))}});
    devices.push_back({{"id", "router"}, {"device", "Home router"}, {"platform", "openwrt"}, {"model", ""}, {"locked", false},
                       {"created_at", iso(now.addDays(-3))}, {"last_seen", iso(now.addDays(-2))}});
    const velmora::Json body = {{"error", "Device limit reached"},
                                {"code", "device_limit"},
                                {"limit_token", "preview-limit-token"},
                                {"devices", devices},
                                {"max", 2}};
    controller.account()->enterDeviceLimit(velmora::ApiError(409, QStringLiteral("Device limit reached"), QString::fromLatin1(velmora::kDeviceLimitCode), body));
}

// A plain rounded tile of one colour with a white dot, as PNG bytes.
QByteArray colourTile(const QColor &colour)
{
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(4, 4, 88, 88), 22, 22);
    painter.fillPath(tile, colour);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(30, 30, 36, 36));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The applications of an --apps file (see the top of this file).
QList<velmora::AppRecord> readApps(const QString &path)
{
    QList<velmora::AppRecord> apps;
    const QDir beside = QFileInfo(path).dir();
    for (const QString &line : readFile(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('|'));
        velmora::AppRecord app{.package = fields.value(0), .name = fields.value(1), .icon = {}, .system = fields.value(2) == u"system"};
        const QString icon = fields.value(3).trimmed();
        if (icon.startsWith(QLatin1Char('#'))) {
            app.icon = colourTile(QColor(icon));
        } else if (!icon.isEmpty()) {
            QFile file(beside.filePath(icon));
            if (!file.open(QIODevice::ReadOnly))
                throw velmora::Failure(QStringLiteral("Cannot read ") + file.fileName());
            app.icon = file.readAll();
        }
        apps.append(app);
    }
    return apps;
}

bool openScreen(QQuickView &view, const QString &file)
{
    auto *component = new QQmlComponent(view.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/") + file), &view);
    if (!component->isReady()) {
        QTextStream(stderr) << component->errorString() << Qt::endl;
        return false;
    }
    QVariant opened;
    QMetaObject::invokeMethod(view.rootObject(), "openScreen", Q_RETURN_ARG(QVariant, opened),
                              Q_ARG(QVariant, QVariant::fromValue(component)), Q_ARG(QVariant, QVariantMap()));
    return opened.value<QObject *>() != nullptr;
}

velmora::StatePreview previewFrom(const QCommandLineParser &args)
{
    velmora::StatePreview preview;
    const QString state = args.value(QStringLiteral("state"));
    if (state == QStringLiteral("on")) {
        preview.status = velmora::VpnStatus::Connected;
        preview.connectedSince = QDateTime::currentDateTimeUtc().addSecs(-3725);
    } else if (state == QStringLiteral("connecting")) {
        preview.status = velmora::VpnStatus::Connecting;
    } else if (state == QStringLiteral("error")) {
        preview.status = velmora::VpnStatus::Error;
    } else if (state == QStringLiteral("reconnecting")) {
        preview.status = velmora::VpnStatus::Reconnecting;
        preview.workingProtocol = args.value(QStringLiteral("working"));
    }
    preview.statusMessage = args.value(QStringLiteral("message"));
    // The message's tone: good news only for a tunnel that works; a warning while it heals.
    const QString tone = args.value(QStringLiteral("tone"));
    preview.statusMessageTone = tone == u"success" ? velmora::Tone::Success
                                : tone == u"warning" ? velmora::Tone::Warning
                                                     : velmora::Tone::Failure;
    for (const QString &entry : args.value(QStringLiteral("probes")).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        preview.probeResults.append({entry.left(eq), QString(), probeResultFromShotText(entry.mid(eq + 1))});
    }
    return preview;
}

// The process's CPU time so far, in seconds (user and system); 0 where not measured.
double cpuSeconds()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#else
    return 0;
#endif
}

// Frames drawn and CPU used while the screen stays up for `seconds`. Connected, the elapsed
// time moves every second as the tunnel's watch moves it.
QCoro::Task<> measure(AppController &controller, QQuickView &view, int seconds)
{
    int frames = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; });
    QTimer watch;
    velmora::Connection *connection = controller.connection();
    QObject::connect(&watch, &QTimer::timeout, connection, [connection] { Q_EMIT connection->elapsedChanged(); });
    if (connection->status() == velmora::VpnStatus::Connected)
        watch.start(1000);
    const double before = cpuSeconds();
    co_await settle(seconds * 1000);
    const double cpu = cpuSeconds() - before;
    QTextStream(stdout) << "frames=" << frames << " seconds=" << seconds << " cpu_seconds=" << QString::number(cpu, 'f', 3)
                        << " cpu_percent=" << QString::number(100.0 * cpu / seconds, 'f', 1) << Qt::endl;
}

int renderTrayMenu(AppController &controller, const QString &out);

QCoro::Task<int> render(AppController &controller, QQuickView &view, QCommandLineParser &args)
{
    co_await controller.restore();
    try {
        // With --subscription the servers were put in the keyring as a subscription's answer.
        if (args.isSet(QStringLiteral("import")) && !args.isSet(QStringLiteral("subscription")))
            co_await controller.catalogue()->importServerText(readFile(args.value(QStringLiteral("import"))));
    } catch (const velmora::Failure &failure) {
        QTextStream(stderr) << failure.message() << Qt::endl;
        co_return 1;
    }
    previewFrom(args).applyTo(controller);
    if (args.isSet(QStringLiteral("log"))) {
        try {
            for (const QString &line : readFile(args.value(QStringLiteral("log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                controller.support()->appendLogLine(line);
        } catch (const velmora::Failure &failure) {
            QTextStream(stderr) << failure.message() << Qt::endl;
            co_return 1;
        }
    }

    const QString screen = args.value(QStringLiteral("screen"));
    if (args.isSet(QStringLiteral("tray")) || screen == QStringLiteral("tray-menu"))
        controller.desktop()->setTrayAvailable(true);
    if (screen == QStringLiteral("tray-menu")) {
        co_await settle(100); // inside the event loop, which the caller then ends
        co_return renderTrayMenu(controller, args.value(QStringLiteral("out")));
    }

    if (!velmora::ui::loadMainView(view))
        co_return 1;
    const QStringList size = args.value(QStringLiteral("size")).split(QLatin1Char('x'));
    view.resize(size.value(0).toInt(), size.value(1).toInt());
    view.show();
    if (args.isSet(QStringLiteral("page"))) {
        if (auto *pager = view.rootObject()->findChild<QObject *>(QStringLiteral("pager")))
            pager->setProperty("currentIndex", args.value(QStringLiteral("page")).toInt());
    }
    co_await settle(300);
    bool ok = true;
    if (screen == QStringLiteral("picker") || screen == QStringLiteral("protocols"))
        ok = click(view, QStringLiteral("serverCard"));
    if (ok && screen == QStringLiteral("protocols")) {
        co_await settle(300);
        ok = click(view, QStringLiteral("chip:"), true);
    }
    if (screen == QStringLiteral("import"))
        ok = click(view, QStringLiteral("importButton"));
    if (screen == QStringLiteral("rules") || screen == QStringLiteral("rule-editor")) {
        ok = openScreen(view, QStringLiteral("screens/rules/RulesScreen.qml"));
        co_await settle(300);
        if (ok && args.isSet(QStringLiteral("search"))) {
            QQuickItem *field = findItem(view.contentItem(), QStringLiteral("rulesSearch"));
            ok = field && field->setProperty("text", args.value(QStringLiteral("search")));
        }
    }
    if (ok && screen == QStringLiteral("rule-editor")) {
        const QString edited = args.value(QStringLiteral("edit"));
        ok = click(view, edited.isEmpty() ? QStringLiteral("rulesAdd") : QStringLiteral("rule:") + edited);
    }
    if (screen == QStringLiteral("account"))
        ok = click(view, args.isSet(QStringLiteral("create")) ? QStringLiteral("createAccount") : QStringLiteral("accountButton"));
    if (screen == QStringLiteral("split")) {
        ok = openScreen(view, QStringLiteral("screens/split/SplitTunnellingScreen.qml"));
        co_await settle(300);
        if (ok && args.isSet(QStringLiteral("search"))) {
            QQuickItem *field = findItem(view.contentItem(), QStringLiteral("splitSearch"));
            ok = field && field->setProperty("text", args.value(QStringLiteral("search")));
        }
    }
    if (screen == QStringLiteral("devices")) {
        if (args.isSet(QStringLiteral("device-limit")))
            enterSampleDeviceLimit(controller);
        ok = openScreen(view, QStringLiteral("screens/account/DeviceManagementScreen.qml"));
    }
    if (screen == QStringLiteral("settings"))
        ok = openScreen(view, QStringLiteral("screens/settings/SettingsScreen.qml"));
    if (screen == QStringLiteral("proxy-mode"))
        ok = openScreen(view, QStringLiteral("screens/settings/ProxyModeScreen.qml"));
    if (screen == QStringLiteral("logs"))
        ok = openScreen(view, QStringLiteral("screens/support/LogsScreen.qml"));
    if (screen == QStringLiteral("live-chat"))
        ok = openScreen(view, QStringLiteral("screens/support/LiveChatScreen.qml"));
    if (screen == QStringLiteral("cant-connect")) {
        velmora::StatePreview failed = previewFrom(args);
        failed.status = velmora::VpnStatus::Error;
        failed.applyTo(controller);
        co_await settle(300);
        ok = click(view, QStringLiteral("needHelp"));
    }
    for (const QString &name : args.values(QStringLiteral("click"))) {
        co_await settle(300);
        ok = ok && click(view, name);
    }
    if (ok && args.isSet(QStringLiteral("set"))) {
        co_await settle(300);
        for (const QString &assignment : args.values(QStringLiteral("set")))
            ok = ok && setProperty(view, assignment);
    }
    if (!ok)
        co_return 1;
    // Let layouts, images, transitions, the pager and a latency measurement settle.
    co_await settle(600);
    if (args.isSet(QStringLiteral("latency"))) {
        for (const QString &entry : args.value(QStringLiteral("latency")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString id = entry.section(QLatin1Char('='), 0, 0);
            for (const auto &location : controller.catalogue()->locations())
                if (location->id == id)
                    location->latency = shownLatency(entry.section(QLatin1Char('='), 1));
        }
        // As a measurement tells it: the picker's list reads the latencies again.
        controller.catalogue()->locationsMeasured();
        co_await settle(300);
    }

    if (args.isSet(QStringLiteral("measure"))) {
        co_await measure(controller, view, args.value(QStringLiteral("measure")).toInt());
        co_return 0;
    }
    const QImage image = view.grabWindow();
    const QString out = args.value(QStringLiteral("out"));
    if (image.isNull() || !image.save(out)) {
        QTextStream(stderr) << "Could not write " << out << Qt::endl;
        co_return 1;
    }
    QTextStream(stdout) << out << Qt::endl;
    co_return 0;
}

// The tray's menu with its Location menu open beside it, under the icon of each state.
int renderTrayMenu(AppController &controller, const QString &out)
{
    velmora::ui::Tray tray(controller, nullptr);
    QMenu *menu = tray.menu();
    QMenu *locations = nullptr;
    QAction *locationEntry = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->menu() && action->text() == QStringLiteral("Location")) {
            locations = action->menu();
            locationEntry = action;
        }
    }
    menu->adjustSize();
    const QPixmap main = menu->grab();
    QPixmap sub;
    int subY = 0;
    if (locations) {
        locations->adjustSize();
        sub = locations->grab();
        menu->setActiveAction(locationEntry);
        subY = menu->actionGeometry(locationEntry).top();
    }
    const QString logo = QDir(controller.environment().assetsFolder).filePath(QStringLiteral("brand/logo.png"));
    const int margin = 16;
    const int iconRow = 48;
    QImage image(margin * 3 + main.width() + sub.width(), margin * 3 + iconRow + std::max(main.height(), subY + sub.height()),
                 QImage::Format_ARGB32);
    image.fill(QColor(0x2B, 0x2B, 0x2B));
    QPainter painter(&image);
    int x = margin;
    for (const auto state : {velmora::PowerState::Off, velmora::PowerState::Connecting, velmora::PowerState::On,
                             velmora::PowerState::Error}) {
        painter.drawPixmap(x, margin, velmora::ui::Tray::stateIcon(state, logo).pixmap(iconRow, iconRow));
        x += iconRow + margin;
    }
    painter.drawPixmap(margin, margin * 2 + iconRow, main);
    if (!sub.isNull())
        painter.drawPixmap(margin * 2 + main.width(), margin * 2 + iconRow + subY, sub);
    painter.end();
    if (!image.save(out)) {
        QTextStream(stderr) << "Could not write " << out << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << out << Qt::endl;
    return 0;
}

QCoro::Task<> renderAndQuit(AppController &controller, QQuickView &view, QCommandLineParser &args, int &code)
{
    code = co_await render(controller, view, args);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("VELMORA_REDUCED_MOTION"))
        qputenv("VELMORA_REDUCED_MOTION", "1");
    QApplication app(argc, argv);

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Renders a screen of Velmora to a PNG."));
    args.addHelpOption();
    args.addOption({QStringLiteral("screen"), QStringLiteral("onboarding, home, picker, protocols, import, account, devices, rules, rule-editor, settings, proxy-mode, split, logs, cant-connect, live-chat or tray-menu"), QStringLiteral("name"),
                    QStringLiteral("home")});
    args.addOption({QStringLiteral("tray"), QStringLiteral("As on a desktop with a tray (the settings' tray row).")});
    args.addOption({QStringLiteral("log"), QStringLiteral("Lines of sing-box's log for the logs screen."), QStringLiteral("file")});
    args.addOption({QStringLiteral("page"), QStringLiteral("Onboarding page (0-2)."), QStringLiteral("n")});
    args.addOption({QStringLiteral("prefs"), QStringLiteral("Stored settings as JSON."), QStringLiteral("json"), QStringLiteral("{}")});
    args.addOption({QStringLiteral("servers"), QStringLiteral("The built-in server list (none by default)."), QStringLiteral("file")});
    args.addOption({QStringLiteral("import"), QStringLiteral("Servers to import first."), QStringLiteral("file")});
    args.addOption({QStringLiteral("subscription"),
                    QStringLiteral("The --import servers came from a subscription whose provider sent this Subscription-Userinfo."),
                    QStringLiteral("userinfo")});
    args.addOption({QStringLiteral("clipboard"), QStringLiteral("The clipboard's text."), QStringLiteral("file")});
    args.addOption({QStringLiteral("state"), QStringLiteral("off, connecting, on, reconnecting or error."), QStringLiteral("state"), QStringLiteral("off")});
    args.addOption({QStringLiteral("message"), QStringLiteral("The status message."), QStringLiteral("text")});
    args.addOption({QStringLiteral("tone"), QStringLiteral("The message's tone: success, warning or failure (default)"), QStringLiteral("tone")});
    args.addOption({QStringLiteral("working"), QStringLiteral("Reconnecting: the protocol found working (hysteria2, vless, trojan)."),
                    QStringLiteral("protocol")});
    args.addOption({QStringLiteral("probes"), QStringLiteral("Protocol test rows, TAG=RESULT;…"), QStringLiteral("rows")});
    args.addOption({QStringLiteral("latency"), QStringLiteral("Measured latencies, ID=MS or ID=refused|timeout|unreachable|no-answer,…"), QStringLiteral("list")});
    args.addOption({QStringLiteral("search"), QStringLiteral("The rules or split tunnelling screen's search text."), QStringLiteral("text")});
    args.addOption({QStringLiteral("apps"), QStringLiteral("Split tunnelling's applications: identifier|name|flags|icon per line."),
                    QStringLiteral("file")});
    args.addOption({QStringLiteral("edit"), QStringLiteral("The rule the editor opens with."), QStringLiteral("id")});
    args.addOption({QStringLiteral("api"), QStringLiteral("The account backend's base address."), QStringLiteral("url")});
    args.addOption({QStringLiteral("create"), QStringLiteral("The account screen in create-account mode.")});
    args.addOption({QStringLiteral("device-limit"), QStringLiteral("Devices: a sign-in stopped at the device limit.")});
    args.addOption({QStringLiteral("set"), QStringLiteral("Then sets a property of a named item."), QStringLiteral("NAME.PROPERTY=VALUE")});
    args.addOption({QStringLiteral("click"), QStringLiteral("Then presses the item of this name."), QStringLiteral("name")});
    args.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"), QStringLiteral("440x800")});
    args.addOption({QStringLiteral("out"), QStringLiteral("PNG to write."), QStringLiteral("file")});
    args.addOption({QStringLiteral("measure"), QStringLiteral("Count frames and CPU time instead."), QStringLiteral("seconds")});
    args.process(app);
    if (!args.isSet(QStringLiteral("out")) && !args.isSet(QStringLiteral("measure")))
        args.showHelp(2);

    auto prefs = nlohmann::ordered_json::parse(args.value(QStringLiteral("prefs")).toStdString(), nullptr, false);
    if (!prefs.is_object()) {
        QTextStream(stderr) << "--prefs must be a JSON object" << Qt::endl;
        return 2;
    }
    prefs["onboarded"] = args.value(QStringLiteral("screen")) != QStringLiteral("onboarding");

    QTemporaryDir home;
    const QString prefsFile = QDir(home.path()).filePath(QStringLiteral("preferences.json"));
    QFile file(prefsFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(prefs.dump())) < 0)
        return 1;
    file.close();

    velmora::AppEnvironment environment;
    environment.preferencesFile = prefsFile;
    environment.assetsFolder = assetsFolder();
    auto secrets = std::make_shared<velmora::test::MemorySecureStore>();
    if (const QString token = qEnvironmentVariable("VELMORA_SHOT_TOKEN"); !token.isEmpty()) {
        // Memory only: done before write() returns.
        [[maybe_unused]] auto stored = secrets->write(QStringLiteral("token"), token);
    }
    if (args.isSet(QStringLiteral("subscription"))) {
        // As the keyring holds a subscription's answer and address (memory only: done before
        // write() returns).
        try {
            const velmora::Subscription subscription{.url = QStringLiteral("https://subscription.example/s/demo"),
                                                     .userinfo = args.value(QStringLiteral("subscription")).toUtf8(),
                                                     .updated = QDateTime::currentDateTimeUtc()};
            [[maybe_unused]] auto text = secrets->write(QStringLiteral("imported"), readFile(args.value(QStringLiteral("import"))));
            [[maybe_unused]] auto record = secrets->write(QStringLiteral("subscription"), velmora::subscriptionRecordText(subscription));
        } catch (const velmora::Failure &failure) {
            QTextStream(stderr) << "--subscription needs --import: " << failure.message() << Qt::endl;
            return 2;
        }
    }
    environment.secureStore = secrets;
    if (args.isSet(QStringLiteral("api")))
        environment.apiBaseUrls = args.value(QStringLiteral("api"));
    // No built-in servers unless asked for: the picker measures every location it lists,
    // and a picture must not send anything beyond this machine.
    environment.serversFile = args.isSet(QStringLiteral("servers")) ? args.value(QStringLiteral("servers")) : QStringLiteral("/dev/null");
    // The installed applications: only those of --apps, never this machine's.
    velmora::test::FakeAppList apps;
    environment.appList = apps.source();
    try {
        if (args.isSet(QStringLiteral("clipboard")))
            environment.clipboard = std::make_shared<FixedClipboard>(readFile(args.value(QStringLiteral("clipboard"))));
        if (args.isSet(QStringLiteral("apps"))) {
            QList<velmora::AppRecord> listed = readApps(args.value(QStringLiteral("apps")));
            QList<velmora::AppRecord> system;
            for (qsizetype i = listed.size() - 1; i >= 0; --i) {
                if (listed[i].system)
                    system.prepend(listed.takeAt(i));
            }
            apps.setApps(listed, system);
        }
    } catch (const velmora::Failure &failure) {
        QTextStream(stderr) << failure.message() << Qt::endl;
        return 2;
    }
    AppController controller(std::move(environment));
    AppController::setGlobal(&controller);

    velmora::ui::prepareQml();
    QQuickView view;
    int code = 1;
    renderAndQuit(controller, view, args, code);
    app.exec();
    return code;
}
