#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

namespace velmora {

// The icons of the listed applications by identifier, encoded as the platform gave them.
// The screen's image provider reads them on the engine's image threads, hence the lock.
class AppIcons {
public:
    // Screens ask for "image://appicon/<version>/<identifier, percent-encoded>".
    static constexpr char kProvider[] = "appicon";

    void replace(QHash<QString, QByteArray> icons)
    {
        const QMutexLocker lock(&m_mutex);
        m_icons = std::move(icons);
    }
    QByteArray icon(const QString &package) const
    {
        const QMutexLocker lock(&m_mutex);
        return m_icons.value(package);
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, QByteArray> m_icons;
};

} // namespace velmora
