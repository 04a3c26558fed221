#include "tunnel/linesplitter.h"

#include <algorithm>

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

namespace {
bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }
} // namespace

QString withoutTerminalEscapes(const QString &line)
{
    constexpr char16_t esc = 0x1b;
    constexpr char16_t csi = 0x9b;
    if (std::none_of(line.cbegin(), line.cend(), [](QChar c) { return isControl(c.unicode()); }))
        return line;
    QString clean;
    clean.reserve(line.size());
    const qsizetype size = line.size();
    const auto at = [&](qsizetype i) -> char16_t { return i < size ? line[i].unicode() : 0; };
    for (qsizetype i = 0; i < size;) {
        const char16_t c = line[i].unicode();
        if (!isControl(c)) {
            clean.append(line[i++]);
            continue;
        }
        const char16_t next = c == esc ? at(i + 1) : 0;
        if (c == csi || next == u'[') {
            i += c == esc ? 2 : 1;
            while (i < size && line[i].unicode() >= 0x20 && line[i].unicode() <= 0x3f)
                ++i; // parameters (0x30-0x3f) and intermediates (0x20-0x2f)
            if (i < size && line[i].unicode() >= 0x40 && line[i].unicode() <= 0x7e)
                ++i; // the final byte
        } else if (next == u']' || next == u'P' || next == u'X' || next == u'^' || next == u'_' || c == 0x9d || c == 0x90 ||
                   c == 0x98 || c == 0x9e || c == 0x9f) {
            // A string (a window title, a device control): up to BEL or the string terminator.
            for (i += c == esc ? 2 : 1; i < size; ++i) {
                if (line[i].unicode() == 0x07 || line[i].unicode() == 0x9c) {
                    ++i;
                    break;
                }
                if (line[i].unicode() == esc && at(i + 1) == u'\\') {
                    i += 2;
                    break;
                }
            }
        } else if (c == esc) {
            // Another escape: intermediates (0x20-0x2f), then its final character.
            for (++i; i < size && line[i].unicode() >= 0x20 && line[i].unicode() <= 0x2f;)
                ++i;
            if (i < size && line[i].unicode() >= 0x30 && line[i].unicode() <= 0x7e)
                ++i;
        } else {
            // Any other control character: a tab reads as a space, the rest (a bell, a
            // backspace, a stray CR) has no business in a line of text.
            if (c == u'\t')
                clean.append(u' ');
            ++i;
        }
    }
    return clean;
}

} // namespace velmora
