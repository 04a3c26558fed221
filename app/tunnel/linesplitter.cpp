#include "tunnel/linesplitter.h"

#include <algorithm>

namespace velmora {

namespace {
// A UTF-8 continuation byte (10xxxxxx) never starts a character. LF and CR are single bytes
// that no multi-byte character contains, so lines can be split before decoding.
bool continuesACharacter(char byte) { return (uchar(byte) & 0xc0) == 0x80; }
} // namespace

void LineSplitter::feed(QByteArrayView bytes, const LineHandler &onLine)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r')
            continue;
        if (c == '\n' && m_afterCr && i == start && m_line.isEmpty()) {
            // The LF of a CR LF whose CR ended the previous line.
            m_afterCr = false;
            start = i + 1;
            continue;
        }
        append(bytes.sliced(start, i - start), onLine);
        onLine(QString::fromUtf8(m_line));
        m_line.clear();
        m_afterCr = c == '\r';
        start = i + 1;
    }
    if (start < bytes.size()) {
        append(bytes.sliced(start), onLine);
        m_afterCr = false;
    }
}

void LineSplitter::append(QByteArrayView bytes, const LineHandler &onLine)
{
    // Taken a little past the limit at a time, so a cut can move back to where the
    // character under it starts (at most three bytes back).
    constexpr qsizetype limit = kMaxLineBytes;
    while (!bytes.isEmpty() || m_line.size() > limit) {
        const qsizetype take = std::min(bytes.size(), limit + 4 - m_line.size());
        m_line.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_line.size() <= limit)
            continue;
        qsizetype cut = limit;
        while (cut > limit - 3 && continuesACharacter(m_line[cut]))
            --cut;
        if (continuesACharacter(m_line[cut]))
            cut = limit; // no character starts here: the stray bytes are replaced anyway
        onLine(QString::fromUtf8(m_line.first(cut)));
        m_line.remove(0, cut);
    }
}

void LineSplitter::finish(const LineHandler &onLine)
{
    if (!m_line.isEmpty())
        onLine(QString::fromUtf8(m_line));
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
