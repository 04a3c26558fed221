#pragma once

#include <QString>

namespace velmora {

// What sing-box printed, line by line. It keeps at least the last `keep` characters and
// drops older text while it grows, so a tunnel that runs for days does not grow memory
// without bound.
class LogBuffer {
public:
    explicit LogBuffer(qsizetype keep = 60000)
        : m_keep(keep)
    {
    }

    void appendLine(QStringView line);
    void clear() { m_text.clear(); }
    // The last `keep` characters (all of it when shorter).
    QString text() const;

private:
    qsizetype m_keep;
    QString m_text;
};

} // namespace velmora
