#pragma once

#include "tunnel/linesplitter.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace velmora {

// Follows a file that another process appends to, and hands out its lines as they land
// (split and decoded by LineSplitter: UTF-8, LF, CR LF or CR, lines cut across reads kept
// whole). The file system's change notification wakes it; a polling timer is the fallback
// where notifications come late or not at all.
class FileFollower : public QObject {
    Q_OBJECT
public:
    explicit FileFollower(LineSplitter::LineHandler onLine, QObject *parent = nullptr);

    enum class From {
        Beginning,
        End, // only what lands from now on (a line being written when it begins is skipped)
    };
    // Follows `path` from its beginning or its current end, dropping whatever was followed
    // before. False when the file cannot be opened.
    bool follow(const QString &path, std::chrono::milliseconds pollInterval, From from = From::Beginning);
    void setPollInterval(std::chrono::milliseconds interval) { m_poll.setInterval(interval); }
    // Hands out every complete line that landed since the last read.
    void readAvailable();
    // The writer is gone: reads the rest, hands out a last line without terminator, and
    // stops following. Does nothing when nothing is followed.
    void finish();
    bool isFollowing() const { return m_file.isOpen(); }

private:
    void close();
    // m_onLine, after dropping the rest of a line begun before the end it followed from.
    LineSplitter::LineHandler skippingHandler();

    LineSplitter::LineHandler m_onLine;
    QFile m_file;
    QFileSystemWatcher m_watcher;
    QTimer m_poll;
    LineSplitter m_splitter;
    bool m_reading = false;
    bool m_skipLine = false; // the first line read is the rest of one begun before the end
};

} // namespace velmora
