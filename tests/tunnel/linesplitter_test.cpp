#include "tunnel/linesplitter.h"
#include "tunnel/logbuffer.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {
QStringList split(const QList<QByteArray> &chunks)
{
    LineSplitter splitter;
    QStringList lines;
    const auto collect = [&](const QString &line) { lines << line; };
    for (const QByteArray &chunk : chunks)
        splitter.feed(chunk, collect);
    splitter.finish(collect);
    return lines;
}
} // namespace

TEST(LineSplitter, EveryLineEndAlsoWhenCutAcrossReads)
{
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QStringList lines;
    };
    const Case cases[] = {
        {"lf", {"a\nb\n"}, {"a", "b"}},
        {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        {"cr", {"a\rb\r"}, {"a", "b"}},
        {"crlf cut between cr and lf", {"a\r", "\nb\n"}, {"a", "b"}},
        {"cr then empty line", {"a\r", "\r\n"}, {"a", ""}},
        {"empty lines kept", {"a\n\n\nb\n"}, {"a", "", "", "b"}},
        {"cr lf lf", {"a\r\n\n"}, {"a", ""}},
        {"line cut in the middle", {"ab", "c", "d\n"}, {"abcd"}},
        {"last line without terminator", {"a\nb"}, {"a", "b"}},
        {"utf-8 character cut in two", {"caf\xc3", "\xa9\n"}, {"café"}},
        {"invalid byte replaced, line kept", {"a\xff" "b\n"}, {"a\uFFFDb"}},
        {"nothing", {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split(c.chunks), c.lines) << c.name;
}

TEST(TerminalEscapes, AreTakenOutOfLinesAndNothingElseIs)
{
    struct Case {
        const char *name;
        QString line;
        QString clean;
    };
    const QString esc(QChar(0x1b));
    const Case cases[] = {
        {"plain line untouched", u"INFO[0000] sing-box started (0.3s)"_s, u"INFO[0000] sing-box started (0.3s)"_s},
        {"colour around the level", esc + u"[31mFATAL"_s + esc + u"[0m[0000] start service"_s, u"FATAL[0000] start service"_s},
        {"several parameters", esc + u"[1;38;5;196mERROR"_s + esc + u"[m x"_s, u"ERROR x"_s},
        {"private mode and cursor moves", esc + u"[?25l"_s + u"a"_s + esc + u"[2K"_s + esc + u"[10;20H"_s + u"b"_s, u"ab"_s},
        {"eight-bit CSI", QChar(0x9b) + u"32mok"_s, u"ok"_s},
        {"character set designation", u"a"_s + esc + u"(Bb"_s, u"ab"_s},
        {"cut off at the end of the line", u"error: "_s + esc + u"[3"_s, u"error: "_s},
        {"lone ESC at the end", u"x"_s + esc, u"x"_s},
        {"brackets and text of the line kept", u"[0000] a[31m b ["_s, u"[0000] a[31m b ["_s},
        {"non-ASCII kept", esc + u"[36mINFO"_s + esc + u"[0m café → ок"_s, u"INFO café → ок"_s},
        {"window title ended by BEL", esc + u"]0;sing-box\u0007INFO x"_s, u"INFO x"_s},
        {"hyperlink ended by ESC \\", esc + u"]8;;http://a.test"_s + esc + u"\\link"_s + esc + u"]8;;"_s + esc + u"\\"_s, u"link"_s},
        {"unfinished string at the end", u"a"_s + esc + u"]0;tit"_s, u"a"_s},
        {"control characters", u"a\tb\u0007c\u0008d\u007fe\u0000f"_s, u"a bcdef"_s},
        {"eight-bit controls", u"a"_s + QChar(0x85) + u"b"_s + QChar(0x9d) + u"0;t"_s + QChar(0x9c) + u"c"_s, u"abc"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withoutTerminalEscapes(c.line), c.clean) << c.name;
}

TEST(LogBuffer, ReadsBackTheLast60000CharactersAndStaysBounded)
{
    LogBuffer exact;
    exact.appendLine(QString(59999, u'x')); // with its line feed: exactly 60,000
    EXPECT_EQ(exact.text().size(), 60000);
    EXPECT_TRUE(exact.text().startsWith(u'x'));

    LogBuffer log;
    for (int i = 0; i < 100000; ++i)
        log.appendLine(QStringLiteral("line %1").arg(i, 6, 10, QLatin1Char('0')));
    const QString text = log.text();
    EXPECT_EQ(text.size(), 60000);
    EXPECT_TRUE(text.endsWith(QStringLiteral("line 099999\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("line 095000\n")));
}
