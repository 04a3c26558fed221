#include "core/preferences.h"

#include "core/boundedjson.h"
#include "core/failure.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>

namespace velmora {

namespace {

std::string keyName(const SettingKey &key) { return std::string(key.name); }

struct Loaded {
    Json data = Json::object();
    bool unreadable = false; // a file is there, holding something other than a settings object
};

// The settings object in the file. Read with the bounded reader: a file nested deeper than
// any of ours would overflow the stack when it is copied or written back, so it counts as
// unreadable like any other text that is not one JSON object. An empty file holds nothing.
Loaded loadObject(const QString &filePath)
{
    if (!QFileInfo(filePath).isFile())
        return {}; // missing, or a folder in its place that the first write will name
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {Json::object(), true};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty() && file.error() == QFileDevice::NoError)
        return {};
    ParsedJson parsed = parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed.ok() || !parsed.value.is_object())
        return {Json::object(), true};
    return {std::move(parsed.value), false};
}

// Keeps the unreadable file at `filePath` beside it as "<name>.broken-<UTC time>", so that a
// write does not destroy what the user had set. Copied, so the file stays where it is if the
// write then fails; moved when it cannot be copied (the user may not read it, but the folder
// lets it be renamed). Returns an empty string, or the reason it could not be kept.
QString keepAside(const QString &filePath)
{
    if (!QFileInfo::exists(filePath))
        return {}; // gone meanwhile: nothing left to lose
    const QString stem = filePath + QStringLiteral(".broken-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = stem;
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = stem + QLatin1Char('-') + QString::number(n);
    QFile file(filePath);
    if (file.copy(kept) || file.rename(kept))
        return {};
    return QStringLiteral("cannot keep the unreadable settings file as %1: %2").arg(kept, file.errorString());
}

// Writes `text` to `filePath` through a temporary file in the same folder, so readers see
// either the old or the new file. Returns an empty string or the reason of the failure.
QString writeAtomically(const QString &filePath, const QByteArray &text)
{
    const QFileInfo info(filePath);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
    // Unbuffered: a buffered QSaveFile hands the text to the system only in commit(), which
    // renames the temporary file over the old one even when that failed (a full disk left
    // an empty settings file). Here every write reaches the system at once, and any error
    // cancels the save. A short write is continued, so that the system names its reason.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    for (qsizetype done = 0; done < text.size();) {
        const qint64 written = file.write(text.constData() + done, text.size() - done);
        if (written <= 0 || file.error() != QFileDevice::NoError) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
        done += written;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

QString saveFailure(const QString &reason) { return QStringLiteral("Could not save settings: %1").arg(reason); }

// Writes the settings, first keeping the unreadable file aside when `keepUnreadable`.
Preferences::WriteResult writeSettings(const QString &filePath, const QByteArray &text, bool keepUnreadable)
{
    if (keepUnreadable) {
        if (const QString reason = keepAside(filePath); !reason.isEmpty())
            return {reason, false};
    }
    return {writeAtomically(filePath, text), keepUnreadable};
}

QFuture<Preferences::WriteResult> writeInBackground(QString filePath, QByteArray text, bool keepUnreadable)
{
    auto promise = std::make_shared<QPromise<Preferences::WriteResult>>();
    QFuture<Preferences::WriteResult> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start(
        [promise, filePath = std::move(filePath), text = std::move(text), keepUnreadable] {
            promise->addResult(writeSettings(filePath, text, keepUnreadable));
            promise->finish();
        });
    return future;
}

} // namespace

Preferences::Preferences(QString filePath, Json data, bool keepUnreadable)
    : m_filePath(std::move(filePath))
    , m_data(std::move(data))
    , m_keepUnreadable(keepUnreadable)
{
}

Preferences::~Preferences()
{
    *m_alive = false;
    m_inFlight.waitForFinished();
    QString failure;
    if (m_savedRevision < m_revision) {
        const WriteResult written = writeSettings(m_filePath, QByteArray::fromStdString(jsonText(m_data, 2) + '\n'), m_keepUnreadable);
        if (!written.failure.isEmpty())
            failure = saveFailure(written.failure);
    }
    settleWaiters(m_revision, failure);
}

QCoro::Task<std::unique_ptr<Preferences>> Preferences::open(QString filePath)
{
    Loaded loaded = loadObject(filePath);
    co_return std::unique_ptr<Preferences>(new Preferences(filePath, std::move(loaded.data), loaded.unreadable));
}

std::optional<bool> Preferences::getBool(const SettingKey &key) const
{
    const auto it = m_data.find(keyName(key));
    if (it == m_data.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<QString> Preferences::getString(const SettingKey &key) const
{
    const auto it = m_data.find(keyName(key));
    if (it == m_data.end() || !it->is_string())
        return std::nullopt;
    return toQString(it->get_ref<const std::string &>());
}

std::optional<QStringList> Preferences::getStringList(const SettingKey &key) const
{
    const auto it = m_data.find(keyName(key));
    if (it == m_data.end() || !it->is_array())
        return std::nullopt;
    QStringList list;
    for (const auto &item : *it) {
        if (!item.is_string())
            return std::nullopt;
        list.append(toQString(item.get_ref<const std::string &>()));
    }
    return list;
}

QCoro::Task<> Preferences::setBool(const SettingKey &key, bool value)
{
    Q_ASSERT(!key.secret && key.type == SettingType::Bool);
    m_data[keyName(key)] = value;
    return persist();
}

QCoro::Task<> Preferences::setString(const SettingKey &key, const QString &value)
{
    Q_ASSERT(!key.secret && key.type == SettingType::String);
    m_data[keyName(key)] = toStd(value);
    return persist();
}

QCoro::Task<> Preferences::setStringList(const SettingKey &key, const QStringList &value)
{
    Q_ASSERT(!key.secret && key.type == SettingType::StringList);
    Json list = Json::array();
    for (const QString &item : value)
        list.push_back(toStd(item));
    m_data[keyName(key)] = std::move(list);
    return persist();
}

QCoro::Task<> Preferences::remove(const SettingKey &key)
{
    m_data.erase(keyName(key));
    return persist();
}

QCoro::Task<> Preferences::persist()
{
    const quint64 wanted = ++m_revision;
    if (m_writing) {
        // One write at a time, so that an earlier state never overtakes a later one: the
        // write under way takes this change in its next round.
        auto promise = std::make_shared<QPromise<QString>>();
        promise->start();
        const QFuture<QString> saved = promise->future();
        m_waiting.append({wanted, std::move(promise)});
        // The store may be gone when this resumes; only the result is used.
        const QString failure = co_await QFuture<QString>(saved);
        if (!failure.isEmpty())
            throw Failure(failure);
        co_return;
    }
    m_writing = true;
    const std::shared_ptr<bool> alive = m_alive;
    QString ownFailure;
    do {
        const quint64 revision = m_revision;
        m_inFlight = writeInBackground(m_filePath, QByteArray::fromStdString(jsonText(m_data, 2) + '\n'), m_keepUnreadable);
        const WriteResult written = co_await QFuture<WriteResult>(m_inFlight);
        if (!*alive)
            co_return; // the store is gone; its destructor saved the latest state
        if (written.keptUnreadable)
            m_keepUnreadable = false;
        const QString failure = written.failure.isEmpty() ? QString() : saveFailure(written.failure);
        if (failure.isEmpty())
            m_savedRevision = std::max(m_savedRevision, revision);
        if (revision >= wanted && ownFailure.isEmpty() && m_savedRevision < wanted)
            ownFailure = failure;
        settleWaiters(revision, failure);
        const bool news = failure != m_reportedFailure;
        m_reportedFailure = failure;
        if (news && !failure.isEmpty()) {
            Q_EMIT saveFailed(failure);
            if (!*alive)
                co_return;
        }
    } while (!m_waiting.isEmpty());
    m_writing = false;
    if (!ownFailure.isEmpty())
        throw Failure(ownFailure);
}

void Preferences::settleWaiters(quint64 upTo, const QString &failure)
{
    for (qsizetype i = 0; i < m_waiting.size();) {
        if (m_waiting[i].revision > upTo) {
            ++i;
            continue;
        }
        m_waiting[i].saved->addResult(failure);
        m_waiting[i].saved->finish();
        m_waiting.removeAt(i);
    }
}

} // namespace velmora
