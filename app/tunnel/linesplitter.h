#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace velmora {

// Turns a byte stream into lines: UTF-8 decoded (invalid bytes become U+FFFD, never
// dropped), split at LF, CR LF and CR, also when a terminator or a character is cut in
// two by the reads. A line longer than kMaxLineBytes is handed out in pieces of at most
// that size as it comes, each cut where a character starts: a program that writes without
// line breaks would otherwise fill the memory.
class LineSplitter {
public:
    using LineHandler = std::function<void(const QString &line)>;
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    void feed(QByteArrayView bytes, const LineHandler &onLine);
    // The stream ended: a last line without terminator is handed out too.
    void finish(const LineHandler &onLine);

private:
    void append(QByteArrayView bytes, const LineHandler &onLine);

    QByteArray m_line; // the current line's bytes, decoded when it is handed out
    bool m_afterCr = false; // the last byte was CR: an LF next belongs to it
};

// `line` without terminal escape sequences or control characters: CSI sequences (ESC [ or
// U+009B, parameters, intermediates, a final byte; cut off at the end of the line when
// unfinished), strings such as a window title (ESC ] … up to BEL or ESC \), any other ESC
// with its intermediates and final character, and every other control character (a tab
// becomes a space). A program that colours its output into a file or pipe would otherwise
// leave them in the log and in error texts.
QString withoutTerminalEscapes(const QString &line);

} // namespace velmora
