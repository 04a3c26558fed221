/*
 * Keeps the program's entry among those started at sign-in, names the window's executable and
 * supplies no notifier. setStartAtLogin turns a list of arguments into one command line and stores
 * it in the user's registry, or removes it. Nothing is cached here, so the registry holds the only
 * state.
 */
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace velmora::platform {

namespace {
const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// One argument of a command line as CommandLineToArgvW reads it.
QString commandLineArgument(const QString &argument)
{
    // An empty argument is quoted too, as "", since it would otherwise vanish when the arguments
    // are joined with spaces.
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('"')))
        return argument;
    QString quoted = argument;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

// The tray icon shows Windows' notifications; the window supplies it.
std::unique_ptr<Notifier> createNotifier() { return nullptr; }

QString windowExecutable()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/Velmora.exe"));
}

bool setStartAtLogin(bool enabled, const QStringList &command, QString *error)
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    if (enabled) {
        QStringList arguments;
        for (const QString &argument : command)
            arguments << commandLineArgument(argument);
        run.setValue(QStringLiteral("Velmora"), arguments.join(QLatin1Char(' ')));
    } else {
        run.remove(QStringLiteral("Velmora"));
    }
    // Pushes the change out before status() is read, so a refused write is reported by this call.
    run.sync();
    if (run.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("Could not change the programs that start at sign-in");
    return false;
}

} // namespace velmora::platform
