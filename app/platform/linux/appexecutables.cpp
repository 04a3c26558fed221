// The programs behind split tunnelling's chosen applications: each identifier's desktop entry,
// its Exec= command line, and the program that command ends up running, as the tunnel can
// recognise it among running processes (their /proc/<pid>/exe, which names the executable
// with every link resolved).

#include "platform/platform.h"
#include "platform/linux/desktopentries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

namespace velmora::platform {

namespace {

// Wrappers inside wrappers (env running flatpak...) are followed this deep.
constexpr int kMaxWrapperDepth = 4;

// One argument of an Exec= line being read: its text, and whether anything but field codes
// went into it (an argument that was only a field code such as %U disappears).
struct Argument {
    QString text;
    bool literal = false;
};

// The arguments of an Exec= value (its string escapes already undone): separated by spaces
// outside double quotes; inside them a backslash keeps the next `"`, `` ` ``, `$` or `\`.
// Field codes (%f %F %u %U %i %c %k and the deprecated ones) are dropped, "%%" is a "%".
QStringList execArguments(const QString &exec)
{
    QStringList arguments;
    Argument current;
    bool quoted = false;
    bool inArgument = false;
    const auto finish = [&] {
        if (inArgument && (current.literal || !current.text.isEmpty()))
            arguments << current.text;
        current = {};
        inArgument = false;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (!quoted && (c == u' ' || c == u'\t' || c == u'\n')) {
            finish();
            continue;
        }
        inArgument = true;
        if (c == u'"') {
            quoted = !quoted;
            current.literal = true; // "" is an empty argument of its own
            continue;
        }
        if (quoted && c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
            current.text += exec[++i];
            continue;
        }
        if (c == u'%' && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == u'%') {
                current.text += u'%';
                current.literal = true;
            }
            continue; // a field code: what it would expand to is no part of the program
        }
        current.text += c;
        current.literal = true;
    }
    finish();
    return arguments;
}

// The words of a shell command's last simple command (what a launcher's `sh -c` usually ends
// in: `cd /opt/app && exec ./app`), without variable assignments and `exec`. Quotes are
// removed; nothing is expanded.
QStringList lastShellCommand(const QString &command)
{
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    const auto finishWord = [&] {
        if (inWord)
            words << word;
        word.clear();
        inWord = false;
    };
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (quote == u'"' && c == u'\\' && i + 1 < command.size())
                word += command[++i];
            else
                word += c;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            inWord = true;
            continue;
        }
        if (c == u'\\' && i + 1 < command.size()) {
            word += command[++i];
            inWord = true;
            continue;
        }
        if (c == u' ' || c == u'\t') {
            finishWord();
            continue;
        }
        if (c == u';' || c == u'&' || c == u'|' || c == u'\n' || c == u'(' || c == u')') {
            finishWord();
            words.clear(); // a new simple command starts
            continue;
        }
        word += c;
        inWord = true;
    }
    finishWord();
    while (!words.isEmpty()) {
        const QString &first = words.first();
        const qsizetype eq = first.indexOf(u'=');
        if (first == u"exec" || first == u"command" || (eq > 0 && !first.left(eq).contains(u'/')))
            words.removeFirst();
        else
            break;
    }
    return words;
}

// The file a program name stands for: an absolute path as it is, a bare name looked up in
// PATH; empty when it is neither, or no executable file is there.
QString findProgram(const QString &program)
{
    if (program.isEmpty())
        return {};
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        return QDir::isAbsolutePath(program) && info.isFile() && info.isExecutable() ? QDir::cleanPath(program) : QString();
    }
    return QStandardPaths::findExecutable(program);
}

bool isScript(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(2) == "#!";
}

QString baseName(const QString &path) { return QFileInfo(path).fileName(); }

// The command a flatpak application runs inside its sandbox: `--command` when given, else
// its metadata's [Application] command in the user's or the system's installation.
QString flatpakCommand(const QStringList &args)
{
    qsizetype i = args.indexOf(QStringLiteral("run"));
    if (i < 0)
        return {};
    QString command;
    for (++i; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg.startsWith(u"--command=")) {
            command = arg.mid(10);
        } else if (arg == u"--command" && i + 1 < args.size()) {
            command = args[++i];
        } else if (!arg.startsWith(u'-')) {
            if (!command.isEmpty())
                return command;
            const QString appId = arg.section(u'/', 0, 0); // an id may carry /arch/branch
            if (appId.isEmpty() || appId.contains(u"..") || appId.startsWith(u'.'))
                return {};
            QString userDir = qEnvironmentVariable("FLATPAK_USER_DIR");
            if (userDir.isEmpty())
                userDir = desktop::dataFolders().first() + QStringLiteral("/flatpak");
            for (const QString &installation : {userDir, QStringLiteral("/var/lib/flatpak")}) {
                const auto metadata =
                    desktop::readEntry(installation + QStringLiteral("/app/%1/current/active/metadata").arg(appId), u"Application");
                if (metadata && !metadata->value(QStringLiteral("command")).isEmpty())
                    return metadata->value(QStringLiteral("command"));
            }
            return {};
        }
    }
    return {};
}

// The process name of a snap application started through /snap/bin/NAME (or `snap run NAME`):
// snapd runs the application's own program, which for an application named "snap.app" is
// usually called "app" and otherwise after the snap.
QString snapProcessName(const QString &launcher) { return launcher.section(u'.', -1); }

void resolveCommand(const QStringList &argv, AppExecutables &out, int depth)
{
    if (argv.isEmpty() || depth > kMaxWrapperDepth)
        return;
    const QString found = findProgram(argv.first());
    if (found.isEmpty())
        return;
    const QString canonical = QFileInfo(found).canonicalFilePath();
    const QString name = baseName(found);
    const QStringList args = argv.mid(1);

    // snap's launchers are links to the snap program, which runs the real one in its sandbox.
    if (baseName(canonical) == u"snap" || found.startsWith(u"/snap/bin/")) {
        if (name != u"snap") {
            out.names << snapProcessName(name); // a launcher named after the application
        } else if (const qsizetype run = args.indexOf(QStringLiteral("run")); run >= 0) {
            for (const QString &arg : args.mid(run + 1))
                if (!arg.startsWith(u'-')) {
                    out.names << snapProcessName(arg);
                    break;
                }
        }
        return;
    }
    if (name == u"env") {
        // env runs the command after its options and assignments in its own place.
        qsizetype i = 0;
        for (; i < args.size(); ++i) {
            const QString &arg = args[i];
            if (arg == u"-u" || arg == u"-C" || arg == u"--unset" || arg == u"--chdir") {
                ++i;
                continue;
            }
            if (arg == u"--") {
                ++i;
                break;
            }
            if (arg.startsWith(u'-') || (arg.indexOf(u'=') > 0))
                continue;
            break;
        }
        resolveCommand(args.mid(i), out, depth + 1);
        return;
    }
    static const QSet<QString> shells{QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("dash"),
                                      QStringLiteral("zsh"), QStringLiteral("ksh"),  QStringLiteral("mksh")};
    if (shells.contains(name) || shells.contains(baseName(canonical))) {
        // `sh -c COMMAND`: the program of the command it ends in; `sh SCRIPT`: as a script.
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString &arg = args[i];
            if (arg.startsWith(u'-') && !arg.startsWith(u"--") && arg.contains(u'c')) {
                const QStringList words = i + 1 < args.size() ? lastShellCommand(args[i + 1]) : QStringList();
                if (!words.isEmpty() && !baseName(words.first()).isEmpty())
                    out.names << baseName(words.first());
                return;
            }
            if (!arg.startsWith(u'-')) {
                out.names << baseName(arg);
                return;
            }
        }
        return;
    }
    if (name == u"flatpak" || baseName(canonical) == u"flatpak") {
        const QString command = flatpakCommand(args);
        if (!command.isEmpty() && !baseName(command).isEmpty())
            out.names << baseName(command);
        return;
    }
    // A script runs as its interpreter: the path would name the interpreter (every program
    // written for it). A launcher script usually hands over to a program of its own name.
    if (isScript(canonical)) {
        out.names << name;
        return;
    }
    out.paths << found;
    if (!canonical.isEmpty() && canonical != found)
        out.paths << canonical;
}

AppExecutables resolveEntry(const QString &id, const QString &path)
{
    AppExecutables app{.id = id, .paths = {}, .names = {}};
    const auto keys = desktop::readEntry(path);
    if (!keys || keys->value(QStringLiteral("Type")) != u"Application" || desktop::isTrue(keys->value(QStringLiteral("Hidden"))))
        return app;
    resolveCommand(execArguments(desktop::unescape(keys->value(QStringLiteral("Exec")))), app, 0);
    app.paths.removeDuplicates();
    app.names.removeDuplicates();
    return app;
}

} // namespace

QList<AppExecutables> appExecutables(const QStringList &ids)
{
    QHash<QString, AppExecutables> found;
    QSet<QString> wanted(ids.begin(), ids.end());
    wanted.remove(QString());
    if (!wanted.isEmpty()) {
        desktop::walk(desktop::dataFolders(), [&](const QFileInfo &file, const QString &id) {
            if (wanted.remove(id))
                found.insert(id, resolveEntry(id, file.filePath()));
            return !wanted.isEmpty();
        });
    }
    QList<AppExecutables> result;
    result.reserve(ids.size());
    for (const QString &id : ids)
        result << found.value(id, AppExecutables{.id = id, .paths = {}, .names = {}});
    return result;
}

} // namespace velmora::platform
