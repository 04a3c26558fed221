#include "linesplitter.h"
#include "logbuffer.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

using namespace velmora;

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
