/*
 * Stores small text values as encrypted files in the user's local application data folder. A key
 * is checked and becomes a file name; the value passes as UTF-8 through DPAPI on its way to and
 * from that file. Reading reports every failure as no value, while writing and removing throw a
 * Failure with a message for the user.
 */
#include "core/failure.h"
#include "platform/platform.h"
#include "platform/windows/win32/dpapi.h"
#include "platform/windows/win32/system.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <string_view>

namespace velmora::platform {

namespace {

// The view owns nothing. A temporary passed here lasts until the end of the full expression, long
// enough for a call that returns its own string.
std::string_view bytesOf(const QByteArray &bytes) { return {bytes.constData(), size_t(bytes.size())}; }

// Keys become file names, so only plain names are taken.
bool isPlainKey(const QString &key)
{
    // Dots, slashes and colons are refused, so a key such as "../x" cannot lead out of the folder.
    // The ranges are ASCII only, unlike QChar::isLetter.
    return !key.isEmpty() && std::all_of(key.begin(), key.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
               c == u'-';
    });
}

QString secureFolder()
{
    QString base = QDir::fromNativeSeparators(QString::fromStdWString(win32::localAppDataFolder()));
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral("AppData/Local"));
    return QDir(base).filePath(QStringLiteral("Velmora/secure"));
}

// Each value lives in a file of its own, encrypted with DPAPI for the current user, so only
// that user on this machine can read it.
class DpapiSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (!isPlainKey(key))
            co_return std::nullopt;
        QFile file(pathOf(key));
        if (!file.open(QIODevice::ReadOnly))
            co_return std::nullopt;
        // A file that cannot be decrypted looks the same to the caller as one that does not exist.
        const std::optional<std::string> plain = win32::unprotectForCurrentUser(bytesOf(file.readAll()));
        if (!plain)
            co_return std::nullopt;
        co_return QString::fromUtf8(plain->data(), qsizetype(plain->size()));
    }

    QCoro::Task<> write(QString key, QString value) override
    {
        checkKey(key);
        const std::optional<std::string> blob = win32::protectForCurrentUser(bytesOf(value.toUtf8()));
        if (!blob)
            throw Failure(QStringLiteral("Windows could not encrypt the %1 value for your user account. "
                                         "Sign out and back in to Windows, then try again.")
                              .arg(key));
        if (!QDir().mkpath(m_folder))
            throw Failure(QStringLiteral("Velmora could not create the folder %1. Check that it is writable, "
                                         "then try again.")
                              .arg(QDir::toNativeSeparators(m_folder)));
        // QSaveFile writes to a temporary file and replaces the old one in commit(), so a failure
        // at any of these steps leaves the previous value in place.
        QSaveFile file(pathOf(key));
        const auto size = qint64(blob->size());
        if (!file.open(QIODevice::WriteOnly) || file.write(blob->data(), size) != size || !file.commit())
            throw Failure(QStringLiteral("Velmora could not save %1 (%2). Check that the disk is not full "
                                         "and the folder is writable, then try again.")
                              .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        co_return;
    }

    QCoro::Task<> remove(QString key) override
    {
        checkKey(key);
        QFile file(pathOf(key));
        // A missing file counts as removed: remove() fails, but exists() is false too, so removing
        // a key twice is no error.
        if (!file.remove() && file.exists())
            throw Failure(QStringLiteral("Velmora could not delete %1 (%2). Close any program that has it "
                                         "open, then try again.")
                              .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        co_return;
    }

private:
    static void checkKey(const QString &key)
    {
        if (!isPlainKey(key))
            throw Failure(QStringLiteral("Velmora cannot store a value under the name \"%1\".").arg(key));
    }

    QString pathOf(const QString &key) const { return QDir(m_folder).filePath(key + QStringLiteral(".bin")); }

    // Resolved once when the store is created; all three operations then use the same folder.
    const QString m_folder = secureFolder();
};

} // namespace

std::unique_ptr<SecureStore> createSecureStore() { return std::make_unique<DpapiSecureStore>(); }

} // namespace velmora::platform
