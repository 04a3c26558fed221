#pragma once

#include "httpserver.h"

#include <QSqlDatabase>
#include <QString>

namespace devbackend {

// The account backend's state (an SQLite file in the data folder) and its JSON contract under
// /v1/: one-time codes, devices and their sessions, the device limit, the account's servers
// and rules. Every request runs in one transaction.
class Backend
{
public:
    Backend(const QString &dataDir, int maxDevices);
    ~Backend();
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    // Opens (or creates) backend.sqlite; false with a message when it cannot.
    bool open(QString *error);

    Response handle(const Request &request);

private:
    QString m_dataDir;
    int m_maxDevices;
    QString m_connectionName;
    bool m_added = false;
};

} // namespace devbackend
