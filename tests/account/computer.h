/*
 * Stages program runs for account tests on a machine whose state outlives each run. The
 * constructor writes the bundled server list, start() builds a controller over the same folder and
 * secure store and waits for its restore, and signIn() then drives the one-time code exchange
 * against a running backend.
 */
#pragma once

#include "controller/appcontroller.h"
#include "account/account.h"
#include "devbackend.h"
#include "memorysecurestore.h"
#include "runtask.h"

#include <QFile>
#include <QTemporaryDir>

namespace velmora::test {

inline const QByteArray kBuiltIn = "trojan://pw@198.51.100.2:443#Singapore\n";
inline const QString kEmail = QStringLiteral("user@example.com");

// One computer: its own settings file and secure store, on the backend at `api`.
struct Computer {
    QTemporaryDir dir;
    std::shared_ptr<SecureStore> store;
    std::unique_ptr<AppController> app;

    // The default argument is evaluated on each call, so two computers share secrets only when a
    // test passes both the same store.
    explicit Computer(std::shared_ptr<SecureStore> secureStore = std::make_shared<MemorySecureStore>())
        : store(std::move(secureStore))
    {
        QFile f(dir.filePath(QStringLiteral("servers.txt")));
        f.open(QIODevice::WriteOnly);
        f.write(kBuiltIn);
    }
    QString prefsPath() const { return dir.filePath(QStringLiteral("preferences.json")); }
    // A fresh start of the program on this computer.
    AppController &start(const QString &api)
    {
        // The old controller goes before its successor exists; references from an earlier start()
        // dangle from here.
        app.reset();
        AppEnvironment env;
        env.preferencesFile = prefsPath();
        env.assetsFolder = dir.path();
        env.secureStore = store;
        env.apiBaseUrls = api;
        app = std::make_unique<AppController>(std::move(env));
        runTask(app->restore());
        return *app;
    }
    std::optional<QString> secret(const char *key) { return runTask(store->read(QString::fromLatin1(key))); }
};

inline void signIn(AppController &app, DevBackend &backend, const QString &typedEmail = kEmail)
{
    runTask(app.account()->requestCode(typedEmail), 30000);
    runTask(app.account()->completeSignIn(QLatin1Char(' ') + backend.codeFor(kEmail) + QLatin1Char(' ')), 30000);
}

} // namespace velmora::test
