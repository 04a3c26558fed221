#pragma once

#include <QString>

#include <cstdio>
#include <string>

namespace velmora::cli {

inline void out(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout); // one line per event, also into a pipe
}
inline void out(const QString &text) { out(text.toStdString()); }
inline int fail(const QString &message, int code = 1)
{
    const std::string text = message.toStdString();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    return code;
}

} // namespace velmora::cli
