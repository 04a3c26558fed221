#include "tunnel/linesplitter.h"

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

QString withoutTerminalEscapes(const QString &line)
{
    constexpr char16_t esc = 0x1b;
    constexpr char16_t csi = 0x9b;
    if (!line.contains(QChar(esc)) && !line.contains(QChar(csi)))
        return line;
    QString clean;
    clean.reserve(line.size());
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size;) {
        const char16_t c = line[i].unicode();
        if (c != esc && c != csi) {
            clean.append(line[i++]);
            continue;
        }
        if (c == esc && (i + 1 >= size || line[i + 1] != u'[')) {
            // Another escape: intermediates (0x20-0x2f), then its final character.
            for (++i; i < size && line[i].unicode() >= 0x20 && line[i].unicode() <= 0x2f;)
                ++i;
            if (i < size && line[i].unicode() >= 0x30 && line[i].unicode() <= 0x7e)
                ++i;
            continue;
        }
        i += c == esc ? 2 : 1;
        while (i < size && line[i].unicode() >= 0x20 && line[i].unicode() <= 0x3f)
            ++i; // parameters (0x30-0x3f) and intermediates (0x20-0x2f)
        if (i < size && line[i].unicode() >= 0x40 && line[i].unicode() <= 0x7e)
            ++i; // the final byte
    }
    return clean;
}

} // namespace velmora
