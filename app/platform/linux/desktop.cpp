/*
 * Sends desktop notifications over the session bus, and switches start at login on or off through
 * an autostart desktop entry. Writing that entry escapes the command in two layers: execArgument
 * quotes each argument for the Exec key, then desktopEntryValue escapes the joined line as a
 * string value. The order matters because a reader undoes the layers in reverse. No state is kept
 * here between calls; the autostart file itself is the setting.
 */
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariantMap>

#include <algorithm>

namespace velmora::platform {

namespace {

// Talks to the session's org.freedesktop.Notifications without waiting for its answer.
class DBusNotifier final : public Notifier {
public:
    void notify(const QString &title, const QString &body) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // The 0 replaces no earlier notification, and -1 leaves the display time to the server.
        // The explicit uint and int give these arguments the D-Bus types that Notify expects.
        call << QStringLiteral("Velmora") << uint(0) << QStringLiteral("velmora") << title << body << QStringList()
             << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("velmora")}} << int(-1);
        // Sent without waiting for the answer; a desktop without the service answers with an
        // error nobody reads.
        QDBusConnection::sessionBus().send(call);
    }
};

// One argument of an Exec key: quoted when it holds a reserved character, with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes, and `%` doubled (it starts a field code).
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    // Does not affect the quoting test below, since % is not reserved: 50% becomes 50%% and stays
    // unquoted.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // An empty argument needs quotes too, or it would vanish once the arguments are joined with
    // spaces.
    const bool needsQuotes =
        quoted.isEmpty() || std::any_of(quoted.cbegin(), quoted.cend(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes)
        return quoted;
    QString inner;
    for (const QChar c : std::as_const(quoted)) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            inner += QLatin1Char('\\');
        inner += c;
    }
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// A string value of a desktop entry: its own escapes for backslash and line breaks.
QString desktopEntryValue(const QString &value)
{
    // The input is already quoted where needed: the argument a$b arrives as "a\$b" and leaves as
    // "a\\$b".
    QString escaped;
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QString autostartFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/velmora.desktop");
}

} // namespace

std::unique_ptr<Notifier> createNotifier() { return std::make_unique<DBusNotifier>(); }

QString windowExecutable() { return QCoreApplication::applicationDirPath() + QStringLiteral("/velmora"); }

bool setStartAtLogin(bool enabled, const QStringList &command, QString *error)
{
    const QString path = autostartFile();
    if (!enabled) {
        // A missing file already means off, so disabling twice succeeds.
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("Could not remove %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    QStringList arguments;
    for (const QString &argument : command)
        arguments << execArgument(argument);
    // A single arg() call fills the text, so a % inside the command is not taken for another place
    // marker.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Velmora\n"
                                         "Comment=Start Velmora in the background\n"
                                         "Exec=%1\n"
                                         "Icon=velmora\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopEntryValue(arguments.join(QLatin1Char(' '))));
    // The result is not checked: without the folder, the open below fails and sets the error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the entry only on commit, so a failed write leaves an earlier entry
    // intact.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(entry.toUtf8()) >= 0 && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace velmora::platform
