// The account's operations as the screens and velmora-cli start them: sign-in and sign-out,
// the account refresh, device removal, and the rules' way to the account.
#include "account/account.h"

#include "account/apiclient.h"
#include "core/failure.h"
#include "core/spawn.h"

#include <QPointer>

namespace velmora {

QCoro::Task<> Account::completeSignIn(QString code)
{
    // The QPointer turns null once the Account is destroyed, which can happen while a co_await is
    // suspended, so it is tested before members are touched again. A failure from verifyCode
    // leaves through here, and then neither the refresh nor sessionStarted() follows.
    const QPointer<Account> self(this);
    co_await verifyCode(std::move(code));
    if (self)
        co_await refreshAccount();
    if (self)
        Q_EMIT sessionStarted();
}

QCoro::Task<> Account::refreshAccount()
{
    if (!isSignedIn())
        co_return;
    const QPointer<Account> self(this);
    // C++ allows no co_await inside a catch handler, so the handler only notes the refusal and the
    // sign-out waits until after the try block.
    bool signedOut = false;
    try {
        const Json config = co_await fetchConfig();
        if (!self)
            co_return;
        // The consumer runs before the configuration is stored, so a Failure it throws also keeps
        // that configuration from being stored.
        if (m_consumeConfig)
            m_consumeConfig(config);
        co_await storeConfig(config);
    } catch (const ApiError &error) {
        // Only a 401 ends the session. With status 0 (no address answered) or 500 the user stays
        // signed in.
        signedOut = error.status() == 401;
    } catch (const Failure &) {
        // The configuration in force stays; the next refresh tries again.
    }
    if (signedOut && self)
        co_await signOut(/*skipServer=*/true);
}

QCoro::Task<> Account::signOut(bool skipServer)
{
    const QPointer<Account> self(this);
    co_await endSession(skipServer);
    if (self)
        Q_EMIT signedOut();
}

QCoro::Task<bool> Account::resumeAfterLimit()
{
    const QPointer<Account> self(this);
    const bool resumed = co_await resume();
    if (resumed && self) {
        co_await refreshAccount();
        if (self)
            Q_EMIT sessionStarted();
    }
    co_return resumed;
}

QCoro::Task<> Account::removeDevice(QString id)
{
    const QPointer<Account> self(this);
    // Compared before the wait, so the branch below does not depend on what m_thisDeviceId holds
    // after the deletion.
    const bool thisComputer = m_thisDeviceId == id;
    co_await deleteDevice(id);
    if (!self)
        co_return;
    if (thisComputer) {
        Q_EMIT thisComputerRemoved();
        // A slot connected to the signal may have destroyed the account, hence the second look at
        // the guard.
        if (self && isConfigured())
            co_await signOut(/*skipServer=*/true);
    } else if (m_deviceLimitPending) {
        // Another device went while a sign-in was held up by the device limit, so that sign-in is
        // tried again.
        co_await resumeAfterLimit();
    }
}

QCoro::Task<Json> Account::syncRules(Json rules)
{
    try {
        co_return co_await m_api->syncRules(std::move(rules));
    } catch (const ApiError &error) {
        if (error.status() == 0)
            throw; // not reached: offline
        // An answer such as 403 becomes Refused with the backend's message, so callers can tell a
        // refusal from being offline, which stays an ApiError.
        throw Refused(error.message());
    }
}

QCoro::Task<QVariantMap> Account::forUi(QCoro::Task<> operation)
{
    // ApiError derives from Failure, so its handler must come first, or the error code would be
    // lost to the general one.
    try {
        co_await std::move(operation);
        co_return uiResult(true);
    } catch (const ApiError &error) {
        co_return uiResult(false, error.message(), error.code());
    } catch (const Failure &failure) {
        co_return uiResult(false, failure.message());
    }
}

UiTask Account::requestCodeFromUi(const QString &email) { return toUi(this, forUi(requestCode(email))); }
UiTask Account::completeSignInFromUi(const QString &code) { return toUi(this, forUi(completeSignIn(code))); }
UiTask Account::signOutFromUi() { return toUi(this, forUi(signOut(false))); }
UiTask Account::removeDeviceFromUi(const QString &id) { return toUi(this, forUi(removeDevice(id))); }
UiTask Account::setDeviceLockedFromUi(const QString &id, bool locked) { return toUi(this, forUi(setDeviceLocked(id, locked))); }
void Account::loadDevicesFromUi() { spawn(loadDevices()); }

UiTask Account::countDevicesFromUi()
{
    // The account is passed as a parameter because parameters are copied into the coroutine's
    // frame. A capture would live in the temporary lambda, which is gone after this statement
    // while the coroutine may still be suspended. The result -1 means the count is unknown, as
    // distinct from 0 devices.
    return toUi(this, [](QPointer<Account> account) -> QCoro::Task<int> {
        if (!account)
            co_return -1;
        const auto devices = co_await account->fetchDevices();
        co_return devices ? int(devices->size()) : -1;
    }(this));
}

} // namespace velmora
