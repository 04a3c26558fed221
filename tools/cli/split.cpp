// velmora-cli apps / split: the installed applications, and split tunnelling's settings
// changed through the same controller operation as the split tunnelling screen.
//   apps [--system]                     one line per application: identifier TAB name, and
//                                       TAB "system" for the desktop's own ones
//   split [bypass|only] [--clear] [--add ID...] [--remove ID...]
//                                       changes (in the order given) and stores the settings,
//                                       then prints the mode and each identifier on a line

#include "commands.h"
#include "controller/appcontroller.h"
#include "tunnelsettings/tunnelsettings.h"
#include "output.h"
#include "platform/platform.h"
#include "profile.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <optional>

namespace velmora::cli {

namespace {

const char kSplitUsage[] = "usage: velmora-cli apps [--system]\n"
                           "       velmora-cli split [bypass|only] [--clear] [--add ID...] [--remove ID...]";

int usageError(const QString &what) { return fail(QStringLiteral("velmora-cli: %1\n%2").arg(what, QLatin1String(kSplitUsage)), 2); }

// Runs inside the event loop that appsCommand() starts. The result goes into code by reference, so
// the caller's variable has to outlive this coroutine.
QCoro::Task<> printApps(bool includeSystem, int &code)
{
    const QList<AppRecord> apps = co_await platform::appList(includeSystem);
    for (const AppRecord &app : apps) {
        QStringList fields{app.package, app.name};
        if (app.system)
            fields << QStringLiteral("system");
        writeFields(fields);
    }
    code = 0;
    // Ends the exec() in appsCommand(). Without it the command would print its list and then keep
    // waiting.
    QCoreApplication::exit(0);
}

struct SplitChange {
    std::optional<SplitMode> mode;
    // In the order given: {"clear", ""}, {"add", ID}, {"remove", ID}.
    QList<std::pair<QString, QString>> steps;
};

void printSplit(const AppController &controller)
{
    out(enumName(controller.tunnelSettings()->splitMode()));
    QStringList apps(controller.tunnelSettings()->splitApps().begin(), controller.tunnelSettings()->splitApps().end());
    // A QSet has no fixed order. Sorting makes two runs over the same settings print the same
    // lines.
    apps.sort();
    for (const QString &app : apps)
        event(app);
}

// Takes the change by value, so the coroutine holds its own copy across the co_await.
QCoro::Task<int> changeSplit(AppController &controller, SplitChange change)
{
    // With neither a mode nor a step nothing is stored, and a plain "split" just prints the
    // current settings.
    if (change.mode || !change.steps.isEmpty()) {
        // The steps work on a copy that is stored once at the end. Order matters: "--add a --clear
        // --add b" leaves b alone, whatever was stored before.
        QSet<QString> apps = controller.tunnelSettings()->splitApps();
        for (const auto &[step, id] : change.steps) {
            if (step == u"clear")
                apps.clear();
            else if (step == u"add")
                apps.insert(id);
            else
                apps.remove(id);
        }
        // Steps given without a mode keep the stored mode.
        const SplitMode mode = change.mode.value_or(controller.tunnelSettings()->splitMode());
        QStringList list(apps.begin(), apps.end());
        // Awaited before printing, so that printSplit() reads the settings after the change.
        co_await controller.tunnelSettings()->setSplitTunnelling(mode, list);
    }
    printSplit(controller);
    co_return 0;
}

} // namespace

int appsCommand(const QStringList &args)
{
    bool includeSystem = false;
    for (const QString &arg : args) {
        if (arg != u"--system")
            return usageError(QStringLiteral("unknown argument \"%1\"").arg(arg));
        includeSystem = true;
    }
    int code = 1;
    // Holds the task outside the timer's callback, so that it lives until exec() has returned.
    std::optional<QCoro::Task<>> running;
    // Starts the work from within the event loop. An exit() called before exec() is running would
    // have no effect, and the loop would then not end.
    QTimer::singleShot(0, [&] { running.emplace(printApps(includeSystem, code)); });
    QCoreApplication::exec();
    return code;
}

int splitCommand(const QStringList &args)
{
    SplitChange change;
    QString collecting; // "add" or "remove" while identifiers follow
    int given = 0;      // identifiers after it so far
    // Closes the current run of identifiers and returns false if it had none. With no run open it
    // returns true.
    const auto endRun = [&] {
        const bool empty = !collecting.isEmpty() && given == 0;
        collecting.clear();
        return !empty;
    };
    for (const QString &arg : args) {
        // A leading dash, "bypass" or "only" ends the run, so these are not taken as identifiers.
        // In "--add a only", a is added and "only" sets the mode.
        if (!collecting.isEmpty() && !arg.startsWith(u'-') && arg != u"bypass" && arg != u"only") {
            if (arg.trimmed().isEmpty())
                return usageError(QStringLiteral("an identifier cannot be empty"));
            change.steps.append({collecting, arg});
            ++given;
            continue;
        }
        if (!endRun())
            return usageError(QStringLiteral("--add and --remove need at least one identifier"));
        if (arg == u"bypass" || arg == u"only") {
            if (change.mode)
                return usageError(QStringLiteral("give the mode once"));
            change.mode = enumFromNameOr<SplitMode>(arg);
        } else if (arg == u"--clear") {
            change.steps.append({QStringLiteral("clear"), QString()});
        } else if (arg == u"--add" || arg == u"--remove") {
            // Dropping the two dashes leaves "add" or "remove", the step names changeSplit()
            // compares with.
            collecting = arg.mid(2);
            given = 0;
        } else {
            return usageError(QStringLiteral("unknown argument \"%1\"").arg(arg));
        }
    }
    // Catches a run still open when the arguments end, as in "split --add".
    if (!endRun())
        return usageError(QStringLiteral("--add and --remove need at least one identifier"));
    return runOnProfile([change](AppController &controller) { return changeSplit(controller, change); });
}

} // namespace velmora::cli
