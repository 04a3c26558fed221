// velmora-cli: Velmora without a window.
//
//   velmora-cli parse [--catalogue] [--explain] [FILE]  the locations a server text gives, as JSON
//   velmora-cli rule normalize TYPE VALUE       a rule value as Velmora stores it
//   velmora-cli rule list                       the active routing rules, as JSON
//   velmora-cli rule add TYPE VALUE ACTION      a new rule (its id is printed)
//   velmora-cli rule delete|enable|disable ID   change a rule
//   velmora-cli rule preset LABEL               a preset's rules (Google, Alipay, ...)
//   velmora-cli rule sync                       synchronise the rules with the account now
//                                               (every change is synchronised when signed in)
//   velmora-cli config --endpoints FILE ...     the sing-box configuration of a connection (the
//                                               stored rules unless --rules FILE is given)
//   velmora-cli connect [...]                   connect with the stored settings, one line per event
//   velmora-cli import URL|FILE|-               import servers and keep them (a subscription's
//                                               https:// address, links or a configuration)
//   velmora-cli import --update                 fetch the stored subscription again
//   velmora-cli locations                       the locations the window lists, as parse prints them
//   velmora-cli latency                         each location's latency as the picker shows it
//   velmora-cli account sign-in --email ADDRESS sign in (the code, and at the device limit the
//                                               device to remove, are read from standard input)
//   velmora-cli account status|devices|refresh|sign-out
//   velmora-cli account remove|lock|unlock ID   the account's devices
//   velmora-cli support report|mail-url|chat-url  the diagnostic report, and the addresses
//                                               "Email support" and "Live chat" open
//   velmora-cli apps [--system]                 the installed applications split tunnelling offers
//   velmora-cli split [bypass|only] [--clear] [--add ID...] [--remove ID...]
//                                               split tunnelling's mode and applications
//   velmora-cli settings [set KEY VALUE]        every user setting as JSON, or one changed
// `--api URL[,URL...]` before the command replaces the account server's addresses for that run.

#include "commands.h"
#include "output.h"
#include "platform/platform.h"
#include "profile.h"

#include <QCoreApplication>

namespace {
const char kUsage[] = "usage: velmora-cli [--api URL[,URL...]] COMMAND ...\n"
                      "  parse [--catalogue] [--explain] [FILE]   print the locations of a server text (standard input without FILE);\n"
                      "                 --explain adds the links left out and why\n"
                      "  rule normalize TYPE VALUE    print a rule value as stored (TYPE: domain_suffix, domain,\n"
                      "                               domain_keyword, ip_cidr, package)\n"
                      "  rule list                    print the active routing rules as JSON\n"
                      "  rule add TYPE VALUE ACTION   add a rule (ACTION: proxy, direct, block) and print its id\n"
                      "  rule delete|enable|disable ID\n"
                      "  rule preset LABEL            add a preset's rules (Google, YouTube, ChatGPT, Netflix,\n"
                      "                               \"Chinese banks\", Alipay, WeChat)\n"
                      "  rule sync                    synchronise the rules with the account and print the outcome\n"
                      "  config --endpoints FILE ...  print the sing-box configuration for parse's output FILE\n"
                      "                               (with the stored rules unless --rules FILE is given)\n"
                      "                               (\"velmora-cli config\" alone lists its options)\n"
                      "  connect [--import URL|FILE] [--location ID] [--protocol KEY] [--mode smart|secure] [--ipv6]\n"
                      "          [--check-url URL] [--logs]\n"
                      "                               connect with the stored settings and report each event\n"
                      "                               (--logs: also each line of sing-box's log, as \"log LINE\")\n"
                      "  import URL|FILE|-            import servers and keep them: a subscription's https:// address\n"
                      "                               (fetched, kept and updated), or links or a configuration from\n"
                      "                               FILE (- for standard input)\n"
                      "  import --update              fetch the stored subscription again\n"
                      "  locations                    print the locations the window lists, as parse prints them\n"
                      "  latency                      measure every location as the location picker does and print\n"
                      "                               its id, a tab and the result (\"143 ms\", \"refused\", \"timeout\",\n"
                      "                               \"unreachable\", \"no answer\"), in the order of the list\n"
                      "  account sign-in --email ADDRESS\n"
                      "                               sign in: the code (and at the device limit the id of the\n"
                      "                               device to remove) is read from standard input\n"
                      "  account status|devices|refresh|sign-out\n"
                      "  account remove|lock|unlock ID\n"
                      "  support report               print the diagnostic report that goes with support e-mails\n"
                      "  support mail-url|chat-url    print the address \"Email support\" or \"Live chat\" opens\n"
                      "  apps [--system]              print the installed applications: identifier, tab, name, and a\n"
                      "                               tab and \"system\" for the desktop's own ones (only with --system)\n"
                      "  split [bypass|only] [--clear] [--add ID...] [--remove ID...]\n"
                      "                               change and store split tunnelling (in the order given), then print\n"
                      "                               the mode and each application identifier on its own line\n"
                      "  settings                     print every user setting as one JSON object\n"
                      "  settings set KEY VALUE       change one (true/false for switches, ID,ID... for splitApps,\n"
                      "                               none for no selection, LOCATION=PROTOCOL for proto)\n"
                      "  --api URL[,URL...]           before the command: the account server's addresses for this run\n"
                      "  --version                    print the version";
}

int main(int argc, char *argv[])
{
    velmora::platform::useBinaryStandardStreams(); // the same bytes on Windows as on Linux
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args.first() == u"--api") {
        if (args.size() < 2)
            return velmora::cli::fail(QStringLiteral("velmora-cli: --api needs URL[,URL...]\n%1").arg(QString::fromLatin1(kUsage)), 2);
        velmora::cli::setApiOverride(args[1]);
        args = args.mid(2);
    }
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    if (command == u"parse")
        return velmora::cli::parseCommand(args);
    if (command == u"rule")
        return velmora::cli::ruleCommand(args);
    if (command == u"config")
        return velmora::cli::configCommand(args);
    if (command == u"connect")
        return velmora::cli::connectCommand(args);
    if (command == u"account")
        return velmora::cli::accountCommand(args);
    if (command == u"support")
        return velmora::cli::supportCommand(args);
    if (command == u"locations")
        return velmora::cli::locationsCommand(args);
    if (command == u"latency")
        return velmora::cli::latencyCommand(args);
    if (command == u"apps")
        return velmora::cli::appsCommand(args);
    if (command == u"split")
        return velmora::cli::splitCommand(args);
    if (command == u"settings")
        return velmora::cli::settingsCommand(args);
    if (command == u"import")
        return velmora::cli::importCommand(args);
    if (command == u"--help" || command == u"-h" || command == u"help") {
        velmora::cli::out(QString::fromLatin1(kUsage));
        return 0;
    }
    if (command == u"--version") {
        velmora::cli::out(QStringLiteral("velmora-cli %1").arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (command.isEmpty())
        return velmora::cli::fail(QString::fromLatin1(kUsage), 2);
    return velmora::cli::fail(QStringLiteral("velmora-cli: unknown command \"%1\"\n%2").arg(command, QString::fromLatin1(kUsage)), 2);
}
