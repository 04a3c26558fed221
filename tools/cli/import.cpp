// velmora-cli import: servers imported and stored as the import dialog does.
//   import URL         a subscription's https:// address: fetched, imported and kept
//   import FILE|-      share links or a sing-box configuration from a file (or standard
//                      input); a subscription kept before is forgotten
//   import --update    the stored subscription fetched again
// Prints "Imported N location(s)" and, for a subscription whose provider sends them, its
// figures («12.3 GB of 100 GB used · expires 2027-03-01»). A failure prints its reason on
// standard error with exit code 1 and changes nothing.

#include "catalogue/catalogue.h"
#include "catalogue/subscription.h"
#include "commands.h"
#include "controller/appcontroller.h"
#include "core/failure.h"
#include "output.h"
#include "profile.h"

#include <QFile>
#include <QTimeZone>

#include <cstdio>

namespace velmora::cli {

namespace {

const char kImportUsage[] = "usage: velmora-cli import URL|FILE|-\n"
                            "       velmora-cli import --update";

// The source's text: a file, or standard input for "-".
QString readSource(const QString &source)
{
    QFile file;
    bool opened = false;
    if (source == u"-") {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(source);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened)
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(source, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

void printImported(const AppController &controller, const ImportOutcome &outcome)
{
    out(QStringLiteral("Imported %1 location(s)").arg(outcome.locations));
    if (!outcome.skipped.isEmpty())
        fail(outcome.skipped);
    const QString usage = controller.catalogue()->subscriptionUsageText(QTimeZone::systemTimeZone());
    if (!usage.isEmpty())
        out(usage);
}

} // namespace

int importCommand(const QStringList &args)
{
    if (args.size() != 1 || args.first().isEmpty() || (args.first().startsWith(u"--") && args.first() != u"--update"))
        return fail(QStringLiteral("velmora-cli import: give one URL, FILE, - or --update\n%1").arg(QLatin1String(kImportUsage)), 2);
    const QString source = args.first();
    if (source == u"--update")
        return runOnProfile([](AppController &controller) -> QCoro::Task<int> {
            const ImportOutcome outcome = co_await controller.catalogue()->updateSubscription();
            printImported(controller, outcome);
            co_return 0;
        });
    if (isSubscriptionAddress(source))
        return runOnProfile([source](AppController &controller) -> QCoro::Task<int> {
            const ImportOutcome outcome = co_await controller.catalogue()->importSubscription(source);
            printImported(controller, outcome);
            co_return 0;
        });
    QString text;
    try {
        text = readSource(source);
    } catch (const Failure &failure) {
        return fail(failure.message());
    }
    return runOnProfile([text](AppController &controller) -> QCoro::Task<int> {
        const ImportOutcome outcome = co_await controller.catalogue()->importServerText(text);
        printImported(controller, outcome);
        co_return 0;
    });
}

} // namespace velmora::cli
