#include "linesplitter.h"

namespace velmora {

void LineSplitter::feed(QByteArrayView bytes, const LineHandler &onLine)
{
    const QString text = m_decoder.decode(bytes);
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r')
            continue;
        if (c == u'\n' && m_afterCr && i == start && m_line.isEmpty()) {
            // The LF of a CR LF whose CR ended the previous line.
            m_afterCr = false;
            start = i + 1;
            continue;
        }
        m_line.append(QStringView(text).sliced(start, i - start));
        onLine(m_line);
        m_line.clear();
        m_afterCr = c == u'\r';
        start = i + 1;
    }
    if (start < text.size()) {
        m_line.append(QStringView(text).sliced(start));
        m_afterCr = false;
    }
}

void LineSplitter::finish(const LineHandler &onLine)
{
    m_line.append(m_decoder.decode(QByteArrayView()));
    if (!m_line.isEmpty())
        onLine(m_line);
    m_line.clear();
    m_afterCr = false;
}

} // namespace velmora
