#pragma once

#include "core/json.h"
#include "core/settingkeys.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmora {

// The settings file: one JSON object, read once into memory and served from there.
// Every write rewrites the whole object atomically (a temporary file renamed over the
// old one) on a worker thread; writes are serialised, so the file always ends with the
// latest state and never holds a truncated object.
class Preferences : public QObject {
    Q_OBJECT
public:
    // Loads `filePath`. A missing, unreadable or non-object file starts empty; one that is
    // there but cannot be read (not one JSON object, or nested deeper than the bounded
    // reader allows) is kept beside it as "preferences.json.broken-yyyyMMdd-HHmmss" (UTC)
    // before the first write replaces it.
    static QCoro::Task<std::unique_ptr<Preferences>> open(QString filePath);
    // Waits for a write in progress and writes what it has not saved yet, so that quitting
    // right after a change keeps the change; the writes still waiting then end.
    ~Preferences() override;

    const QString &filePath() const { return m_filePath; }

    // Typed reads from memory; none when the key is absent or holds another type.
    std::optional<bool> getBool(const SettingKey &key) const;
    std::optional<QString> getString(const SettingKey &key) const;
    std::optional<QStringList> getStringList(const SettingKey &key) const;

    // The memory copy changes at once; the task completes when the file holds the change.
    // A failed write leaves the file as it was, throws Failure ("Could not save settings: "
    // and the system's reason) and keeps the new value in memory for the next write.
    QCoro::Task<> setBool(const SettingKey &key, bool value);
    QCoro::Task<> setString(const SettingKey &key, const QString &value);
    QCoro::Task<> setStringList(const SettingKey &key, const QStringList &value);
    QCoro::Task<> remove(const SettingKey &key);

    // What one write of the file gave: the reason it failed (empty when it worked), and
    // whether an unreadable file was kept aside first.
    struct WriteResult {
        QString failure;
        bool keptUnreadable = false;
    };

Q_SIGNALS:
    // A write failed, with the text of its Failure. Told once for each reason: not again
    // for the same reason until a write has succeeded.
    void saveFailed(const QString &message);

private:
    // A change waiting for the write under way to take it: resolved with the failure, or
    // an empty text once the file holds it.
    struct Waiter {
        quint64 revision;
        std::shared_ptr<QPromise<QString>> saved;
    };

    Preferences(QString filePath, Json data, bool keepUnreadable);
    QCoro::Task<> persist();
    void settleWaiters(quint64 upTo, const QString &failure);

    QString m_filePath;
    Json m_data;
    quint64 m_revision = 0;      // bumped by every change of m_data
    quint64 m_savedRevision = 0; // the newest revision known to be in the file
    bool m_writing = false;
    bool m_keepUnreadable; // the file could not be read: keep it aside before the first write
    QFuture<WriteResult> m_inFlight; // the write on the worker thread, if any
    QList<Waiter> m_waiting;
    QString m_reportedFailure; // the failure of the latest write, already told; empty after a success
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // seen by the write under way
};

} // namespace velmora
