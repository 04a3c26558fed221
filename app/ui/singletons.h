/*
 * Makes objects owned by the application controller available to QML as singletons without handing
 * over their ownership. A wrapper struct ties a C++ type to a QML name, and the engine calls its
 * static create() when the name is first used. The feature wrappers go through ownedBy(), which
 * asks the global controller for the part, so the controller has to be installed before QML reads
 * these names. The declarations at the end create no objects: they only tell QML about model types
 * and enumerations.
 */
#pragma once

// Each feature reaches the screens as a singleton of the module `Velmora` (`Connection.status`,
// `Catalogue.serverBadge`, …): the instance the process's controller owns, declared here so
// that the QML tools know every type and property the screens read.

#include "account/account.h"
#include "catalogue/catalogue.h"
#include "catalogue/locationlistmodel.h"
#include "connection/connection.h"
#include "controller/appcontroller.h"
#include "core/enums.h"
#include "desktop/desktop.h"
#include "probes/protocolprober.h"
#include "rules/userrules.h"
#include "splitapps/splitappseditor.h"
#include "support/support.h"
#include "tunnelsettings/tunnelsettings.h"

#include <QAbstractListModel>
#include <QJSEngine>
#include <QQmlEngine>

namespace velmora::ui {

// The feature `Part` of the process's controller, which keeps owning it.
template<typename T>
T *ownedBy(T *(AppController::*part)() const)
{
    AppController *app = AppController::global();
    // The controller is dereferenced right below, so it must exist by now; the check itself
    // vanishes in builds with QT_NO_DEBUG.
    Q_ASSERT_X(app, "Velmora singletons", "the controller is installed before the screens load");
    // The getter passed in decides both the type and the object: with &AppController::connection,
    // T is Connection and this calls app->connection().
    T *object = (app->*part)();
    // The engine would otherwise take over what create() returns and delete it with itself, while
    // the controller still owns it.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

// The controller is the global object itself and not a part of it, so this wrapper has no getter
// for ownedBy() and sets the ownership on its own.
struct AppSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::AppController)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
public:
    // The engine recognises the factory by this exact name and signature; the returned type has to
    // match the one in QML_FOREIGN.
    static AppController *create(QQmlEngine *, QJSEngine *)
    {
        AppController *app = AppController::global();
        QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
        return app;
    }
};

// The struct only carries the registration. What QML sees under the name is the foreign type, with
// its properties and invokable methods.
struct ConnectionSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::Connection)
    QML_NAMED_ELEMENT(Connection)
    QML_SINGLETON
public:
    static Connection *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::connection); }
};

// The QML name differs from the C++ one here: screens write `Probes` for the ProtocolProber.
struct ProbesSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::ProtocolProber)
    QML_NAMED_ELEMENT(Probes)
    QML_SINGLETON
public:
    static ProtocolProber *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::prober); }
};

struct TunnelSettingsSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::TunnelSettings)
    QML_NAMED_ELEMENT(TunnelSettings)
    QML_SINGLETON
public:
    static TunnelSettings *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::tunnelSettings); }
};

struct CatalogueSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::Catalogue)
    QML_NAMED_ELEMENT(Catalogue)
    QML_SINGLETON
public:
    static Catalogue *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::catalogue); }
};

struct AccountSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::Account)
    QML_NAMED_ELEMENT(Account)
    QML_SINGLETON
public:
    static Account *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::account); }
};

struct RulesSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::UserRules)
    QML_NAMED_ELEMENT(Rules)
    QML_SINGLETON
public:
    static UserRules *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::userRules); }
};

struct SupportSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::Support)
    QML_NAMED_ELEMENT(Support)
    QML_SINGLETON
public:
    static Support *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::support); }
};

struct SplitAppsSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::SplitAppsEditor)
    QML_NAMED_ELEMENT(SplitApps)
    QML_SINGLETON
public:
    static SplitAppsEditor *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::splitAppsEditor); }
};

struct DesktopSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::Desktop)
    QML_NAMED_ELEMENT(Desktop)
    QML_SINGLETON
public:
    static Desktop *create(QQmlEngine *, QJSEngine *) { return ownedBy(&AppController::desktop); }
};


// The item models the screens bind to, known to the QML tools by their base types.
struct AbstractItemModelForeign {
    Q_GADGET
    QML_FOREIGN(QAbstractItemModel)
    QML_ANONYMOUS
};

struct AbstractListModelForeign {
    Q_GADGET
    QML_FOREIGN(QAbstractListModel)
    QML_ANONYMOUS
};

// The type of LocationPicker's `locations` property; being anonymous, it can be read from there
// but not created by name in QML.
struct LocationListModelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::LocationListModel)
    QML_ANONYMOUS
};

// The enumerations, as `Vpn.Connected`, `Vpn.On`, …
namespace VpnEnums {
// The values come from the velmora namespace's own meta-object, so an enumeration has to be
// registered there to appear under `Vpn`.
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(velmora)
QML_NAMED_ELEMENT(Vpn)
} // namespace VpnEnums

} // namespace velmora::ui
