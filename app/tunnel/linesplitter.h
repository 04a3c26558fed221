#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <functional>

namespace velmora {

// Turns a byte stream into lines: UTF-8 decoded (invalid bytes become U+FFFD, never
// dropped), split at LF, CR LF and CR, also when a terminator or a character is cut in
// two by the reads.
class LineSplitter {
public:
    using LineHandler = std::function<void(const QString &line)>;

    void feed(QByteArrayView bytes, const LineHandler &onLine);
    // The stream ended: a last line without terminator is handed out too.
    void finish(const LineHandler &onLine);

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_line;
    bool m_afterCr = false; // the last character was CR: an LF next belongs to it
};

// `line` without terminal escape sequences or control characters: CSI sequences (ESC [ or
// U+009B, parameters, intermediates, a final byte; cut off at the end of the line when
// unfinished), strings such as a window title (ESC ] … up to BEL or ESC \), any other ESC
// with its intermediates and final character, and every other control character (a tab
// becomes a space). A program that colours its output into a file or pipe would otherwise
// leave them in the log and in error texts.
QString withoutTerminalEscapes(const QString &line);

} // namespace velmora
