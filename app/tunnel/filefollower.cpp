#include "tunnel/filefollower.h"

#include <utility>

namespace velmora {

FileFollower::FileFollower(LineSplitter::LineHandler onLine, QObject *parent)
    : QObject(parent)
    , m_onLine(std::move(onLine))
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FileFollower::readAvailable);
    connect(&m_poll, &QTimer::timeout, this, &FileFollower::readAvailable);
}

bool FileFollower::follow(const QString &path, std::chrono::milliseconds pollInterval, From from)
{
    close();
    m_splitter = {};
    m_skipLine = false;
    m_file.setFileName(path);
    // Unbuffered: every read asks the file itself, so bytes appended after an end of file
    // are seen by the next read.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    if (from == From::End) {
        const qint64 size = m_file.size();
        char last = '\n';
        if (size > 0 && (!m_file.seek(size - 1) || m_file.read(&last, 1) != 1))
            last = '\0'; // unknown: drop what may be half a line
        m_skipLine = last != '\n';
        m_file.seek(size);
    }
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
        m_splitter.feed(QByteArrayView(chunk, n), m_skipLine ? skippingHandler() : m_onLine);
    }
    m_reading = false;
}

LineSplitter::LineHandler FileFollower::skippingHandler()
{
    return [this](const QString &line) {
        if (!std::exchange(m_skipLine, false))
            m_onLine(line);
    };
}

void FileFollower::finish()
{
    if (!m_file.isOpen())
        return;
    readAvailable();
    m_splitter.finish(m_skipLine ? skippingHandler() : m_onLine);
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
