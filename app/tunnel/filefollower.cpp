#include "tunnel/filefollower.h"

namespace velmora {

FileFollower::FileFollower(LineSplitter::LineHandler onLine, QObject *parent)
    : QObject(parent)
    , m_onLine(std::move(onLine))
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FileFollower::readAvailable);
    connect(&m_poll, &QTimer::timeout, this, &FileFollower::readAvailable);
}

bool FileFollower::follow(const QString &path, std::chrono::milliseconds pollInterval)
{
    close();
    m_splitter = {};
    m_file.setFileName(path);
    // Unbuffered: every read asks the file itself, so bytes appended after an end of file
    // are seen by the next read.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_watcher.addPath(path);
    m_poll.start(pollInterval);
    return true;
}

void FileFollower::readAvailable()
{
    // A line handler may end up here again (through a nested event loop): the outer read
    // takes whatever landed meanwhile.
    if (m_reading || !m_file.isOpen())
        return;
    m_reading = true;
    char chunk[64 * 1024];
    while (m_file.isOpen()) {
        const qint64 n = m_file.read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        m_splitter.feed(QByteArrayView(chunk, n), m_onLine);
    }
    m_reading = false;
}

void FileFollower::finish()
{
    if (!m_file.isOpen())
        return;
    readAvailable();
    m_splitter.finish(m_onLine);
    close();
}

void FileFollower::close()
{
    m_poll.stop();
    if (const QStringList watched = m_watcher.files(); !watched.isEmpty())
        m_watcher.removePaths(watched);
    m_file.close();
}

} // namespace velmora
