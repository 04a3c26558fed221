#include "support/logbuffer.h"

namespace velmora {

void LogBuffer::appendLine(QStringView line)
{
    m_text.append(line);
    m_text.append(u'\n');
    // Trim only once twice the kept size is reached: each trim moves the kept part once,
    // so appending stays linear.
    if (m_text.size() > 2 * m_keep)
        m_text.remove(0, m_text.size() - m_keep);
}

QString LogBuffer::text() const { return m_text.size() > m_keep ? m_text.right(m_keep) : m_text; }

} // namespace velmora
