// velmora-cli account ...: the user's account on this computer, through the same controller
// operations as the account screens, on the stored session.
//   account sign-in --email ADDRESS   the one-time code is read from standard input; at the
//                                     device limit the devices are printed as JSON and the id
//                                     of the one to remove is read from standard input
//   account status                    {"signedIn", "email", "locations", "devices", "deviceLimit"}
//   account devices                   the account's devices, each with "thisDevice"
//   account refresh                   the account's configuration fetched again, then the status
//   account remove|lock|unlock ID
//   account sign-out
// velmora-cli locations: the locations the window lists, as `velmora-cli parse` prints them.
// Nothing secret is printed or passed as an argument: the code travels by standard input, the
// session stays in the keyring.

#include "account/account.h"
#include "account/apiclient.h"
#include "commands.h"
#include "controller/appcontroller.h"
#include "catalogue/catalogue.h"
#include "core/failure.h"
#include "output.h"
#include "platform/platform.h"
#include "profile.h"

namespace velmora::cli {

namespace {

const char kAccountUsage[] = "usage: velmora-cli [--api URL[,URL...]] account sign-in --email ADDRESS\n"
                             "       velmora-cli [--api URL[,URL...]] account status|devices|refresh|sign-out\n"
                             "       velmora-cli [--api URL[,URL...]] account remove|lock|unlock ID";

int usageError(const QString &what) { return fail(QStringLiteral("velmora-cli account: %1\n%2").arg(what, QLatin1String(kAccountUsage)), 2); }

// A question for a person at a terminal; a script reading the output never sees it.
void prompt(const QString &text)
{
    if (platform::standardInputIsTerminal())
        writeLine(stderr, text, false);
}

QCoro::Task<int> printStatus(AppController &controller)
{
    // Without an account server the device screen shows sample devices: none are counted here.
    if (controller.account()->isConfigured())
        co_await controller.account()->loadDevices();
    Json status = Json::object();
    status["signedIn"] = controller.account()->isSignedIn();
    status["email"] = controller.account()->email() ? Json(toStd(*controller.account()->email())) : Json(nullptr);
    status["locations"] = controller.catalogue()->locations().size();
    status["devices"] = controller.account()->devices().size();
    status["deviceLimit"] = controller.account()->deviceLimit();
    outJson(status, -1);
    co_return 0;
}

QCoro::Task<int> printDevices(AppController &controller)
{
    co_await controller.account()->loadDevices();
    const Json &devices = controller.account()->devices();
    // A signed-in computer is always one of its account's devices: none means no answer.
    if (devices.empty())
        co_return fail(QStringLiteral("The account's devices could not be loaded."));
    const std::optional<QString> &thisId = controller.account()->thisDeviceId();
    Json list = Json::array();
    for (Json device : devices) {
        const auto id = device.find("id");
        const bool isThis = thisId && id != device.end() && id->is_string() && toQString(id->get_ref<const std::string &>()) == *thisId;
        device["thisDevice"] = isThis;
        list.push_back(std::move(device));
    }
    outJson(list);
    co_return 0;
}

// At the device limit: the devices, then the one to remove, which resumes the sign-in.
QCoro::Task<int> removeAtLimit(AppController &controller)
{
    outJson(controller.account()->devices());
    prompt(QStringLiteral("Device limit reached: the id of the device to remove:"));
    const std::optional<QString> id = readInputLine();
    if (!id || id->isEmpty()) {
        controller.account()->cancelDeviceLimit();
        co_return fail(QStringLiteral("Device limit reached, and no device to remove was given."));
    }
    QString refusal;
    try {
        co_await controller.account()->removeDevice(*id);
    } catch (const Failure &failure) {
        refusal = failure.message();
    }
    if (!refusal.isEmpty()) {
        controller.account()->cancelDeviceLimit();
        co_return fail(refusal);
    }
    if (controller.account()->deviceLimitPending()) {
        controller.account()->cancelDeviceLimit();
        co_return fail(QStringLiteral("The sign-in did not complete after the removal: the account is still at its device limit, "
                                      "or the account server did not answer."));
    }
    co_return 0;
}

QCoro::Task<int> signIn(AppController &controller, QString email)
{
    if (controller.account()->isSignedIn())
        co_return fail(QStringLiteral("Already signed in as %1; sign out first (velmora-cli account sign-out).")
                           .arg(controller.account()->email().value_or(QString())));
    co_await controller.account()->requestCode(email);
    prompt(QStringLiteral("The code sent to %1:").arg(controller.account()->email().value_or(email)));
    const std::optional<QString> code = readInputLine();
    if (!code)
        co_return fail(QStringLiteral("No code on standard input."));
    bool atLimit = false;
    try {
        co_await controller.account()->completeSignIn(*code);
    } catch (const ApiError &error) {
        if (error.code() != QLatin1String(kDeviceLimitCode))
            throw;
        atLimit = true;
    }
    if (atLimit) {
        const int removal = co_await removeAtLimit(controller);
        if (removal != 0)
            co_return removal;
    }
    if (!controller.account()->isSignedIn())
        co_return fail(QStringLiteral("The sign-in did not complete."));
    out(QStringLiteral("signed-in %1").arg(controller.account()->email().value_or(QString())));
    co_return 0;
}

QCoro::Task<int> onDevice(AppController &controller, QString action, QString id)
{
    if (!controller.account()->isSignedIn())
        co_return fail(QStringLiteral("Not signed in: sign in first (velmora-cli account sign-in --email ADDRESS)."));
    if (action == u"remove")
        co_await controller.account()->removeDevice(id);
    else
        co_await controller.account()->setDeviceLocked(id, action == u"lock");
    out(QStringLiteral("%1 %2").arg(action == u"remove" ? QStringLiteral("removed") : action + QStringLiteral("ed"), id));
    co_return 0;
}

} // namespace

int accountCommand(const QStringList &args)
{
    const QString action = args.value(0);
    const QStringList rest = args.mid(1);
    if (action == u"sign-in") {
        if (rest.size() != 2 || rest[0] != u"--email" || rest[1].trimmed().isEmpty())
            return usageError(QStringLiteral("sign-in takes --email ADDRESS"));
        const QString email = rest[1];
        return runOnProfile([email](AppController &controller) { return signIn(controller, email); });
    }
    if (action == u"remove" || action == u"lock" || action == u"unlock") {
        if (rest.size() != 1 || rest[0].isEmpty())
            return usageError(QStringLiteral("%1 takes one device ID").arg(action));
        const QString id = rest[0];
        return runOnProfile([action, id](AppController &controller) { return onDevice(controller, action, id); });
    }
    if (action != u"status" && action != u"devices" && action != u"refresh" && action != u"sign-out")
        return usageError(action.isEmpty() ? QStringLiteral("a subcommand is needed") : QStringLiteral("unknown subcommand \"%1\"").arg(action));
    if (!rest.isEmpty())
        return usageError(QStringLiteral("%1 takes no arguments").arg(action));
    if (action == u"status")
        return runOnProfile([](AppController &controller) { return printStatus(controller); });
    if (action == u"devices")
        return runOnProfile([](AppController &controller) -> QCoro::Task<int> {
            if (!controller.account()->isSignedIn())
                co_return fail(QStringLiteral("Not signed in: sign in first (velmora-cli account sign-in --email ADDRESS)."));
            co_return co_await printDevices(controller);
        });
    if (action == u"refresh")
        return runOnProfile([](AppController &controller) -> QCoro::Task<int> {
            co_await controller.account()->refreshAccount();
            co_return co_await printStatus(controller);
        });
    return runOnProfile([](AppController &controller) -> QCoro::Task<int> {
        // Never fails: a backend that does not answer leaves the session to expire there.
        co_await controller.account()->signOut(/*skipServer=*/!controller.account()->isSignedIn());
        out(QStringLiteral("signed-out"));
        co_return 0;
    });
}

int locationsCommand(const QStringList &args)
{
    if (!args.isEmpty())
        return fail(QStringLiteral("velmora-cli locations: takes no arguments\nusage: velmora-cli [--api URL[,URL...]] locations"), 2);
    return runOnProfile([](AppController &controller) -> QCoro::Task<int> {
        outJson(locationListJson(controller.catalogue()->locations()));
        co_return 0;
    });
}

} // namespace velmora::cli
