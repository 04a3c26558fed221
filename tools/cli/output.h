#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>

namespace velmora::cli {

// What velmora-cli writes passes through here, and here only. Text from outside (a link's
// name, a file, sing-box's own output, an argument) could hold escape sequences that drive
// the terminal, or a line break that forges an event line for a script reading the output:
// every control character but the line breaks velmora-cli means, every line or paragraph
// separator and every bidi control becomes U+FFFD.
inline std::string printable(const QString &text, bool keepLineBreaks)
{
    QString safe = text;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && !(keepLineBreaks && u == u'\n')) || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029
            || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
            c = QChar::ReplacementCharacter;
    }
    return safe.toStdString();
}

inline void writeLine(std::FILE *stream, const QString &text, bool keepLineBreaks)
{
    const std::string bytes = printable(text, keepLineBreaks);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream); // one line per event, also into a pipe
}

// Text of one or more lines to standard output.
inline void out(const QString &text) { writeLine(stdout, text, true); }
// One event line of `connect`: a line break inside becomes U+FFFD as well.
inline void event(const QString &text) { writeLine(stdout, text, false); }
// One line of fields separated by tabs; a tab or other control character inside a field (a
// desktop file's name can hold one) is made harmless like all other outside text.
inline void writeFields(const QStringList &fields)
{
    std::string line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += printable(fields[i], false);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
// JSON, every character outside printable ASCII escaped: what it holds (a password with a
// control character, say) reaches the reader unchanged and the terminal harmless.
inline void outJson(const Json &value, int indent = 2)
{
    out(QString::fromStdString(value.dump(indent, ' ', true, Json::error_handler_t::replace)));
}
inline int fail(const QString &message, int code = 1)
{
    writeLine(stderr, message, true);
    return code;
}

} // namespace velmora::cli
