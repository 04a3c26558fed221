#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QTextStream>

namespace velmora::host {

// For the start-up benchmark: with VELMORA_EXIT_AFTER_FIRST_FRAME=1 the process prints
// "first-frame rss_kb=N" once the first frame is on screen, then quits.
inline void exitAfterFirstFrameIfAsked(QQuickWindow &window)
{
    if (qEnvironmentVariableIntValue("VELMORA_EXIT_AFTER_FIRST_FRAME") != 1)
        return;
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] {
            qint64 rssKb = -1;
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n'))
                    if (line.startsWith("VmRSS:"))
                        rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
            QTextStream(stdout) << "first-frame rss_kb=" << rssKb << Qt::endl;
            QCoreApplication::quit();
        },
        Qt::SingleShotConnection);
}

} // namespace velmora::host
