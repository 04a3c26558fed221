/*
 * Checks how a stream of bytes becomes lines of text: where lines end, how a line without a break
 * is cut up, and which terminal sequences are taken out. Most tests are tables of cases run in a
 * loop, with the case name in the failure message. For the splitter, split() plays a list of
 * chunks as successive reads and returns the lines. One test sends the long line through a real
 * file instead, and the escape tests work on finished strings without a splitter.
 */
#include "tunnel/filefollower.h"
#include "tunnel/linesplitter.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
    // A last line without a terminator comes out only here: "a\nb" gives "a" from feed() and "b"
    // from finish(). If nothing is left over, finish() must add no line, as the cases ending in a
    // line break expect.
    splitter.finish(collect);
    return lines;
}

// Lines as readable text for failure messages: a run of more than 8 'a' becomes "a×N".
std::vector<std::string> described(const QStringList &lines)
{
    std::vector<std::string> out;
    static const QRegularExpression run(QStringLiteral("a{9,}"));
    for (QString line : lines) {
        // Replacing changes the line's length, so each round searches again from the start. It
        // ends because "a×65536" has a single 'a' before the sign and cannot match a run of nine
        // or more.
        for (QRegularExpressionMatch m = run.match(line); m.hasMatch(); m = run.match(line))
            line.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("a×%1").arg(m.capturedLength()));
        out.push_back(line.toStdString());
    }
    return out;
}
} // namespace

// A program that never writes a line break must not fill the memory: the line is handed out
// in pieces of at most 64 KiB as it comes, each cut where a character starts.
TEST(LineSplitter, ALineWithoutBreakIsHandedOutEvery64KiBWithCharactersKeptWhole)
{
    constexpr qsizetype cap = 64 * 1024;
    const auto a = [](qsizetype n) { return QByteArray(n, 'a'); };
    const auto as = [](qsizetype n) { return QString(n, u'a'); };
    const QByteArray euro = "\xe2\x82\xac";      // three bytes
    const QByteArray grin = "\xf0\x9f\x98\x80"; // four bytes, two UTF-16 units
    struct Case {
        const char *name;
        QByteArray stream;
        QStringList lines;
    };
    // The cap counts bytes of the stream, not characters. With 65535 'a' and a three-byte
    // character, the character would end at byte 65538, so the first piece stops at 65535 and the
    // second is "€b". A line of exactly 65536 bytes must not be followed by an empty one when its
    // break arrives. In the last case 65532 'a' and four stray bytes fill the first piece, and the
    // other four come out at finish().
    const Case cases[] = {
        {"exactly at the cap", a(cap) + "\n", {as(cap)}},
        {"exactly at the cap, the stream ends", a(cap), {as(cap)}},
        {"exactly at the cap, CR LF after it", a(cap) + "\r\nb\n", {as(cap), "b"}},
        {"one byte over", a(cap + 1) + "\n", {as(cap), "a"}},
        {"one byte over, CR LF after it", a(cap + 1) + "\r\n", {as(cap), "a"}},
        {"three-byte character across the cut", a(cap - 1) + euro + "b\n", {as(cap - 1), u"€b"_s}},
        {"four-byte character across the cut", a(cap - 2) + grin + "\n", {as(cap - 2), u"😀"_s}},
        {"character ending at the cut", a(cap - 3) + euro + "b\n", {as(cap - 3) + u"€"_s, "b"}},
        {"many pieces, then the next line", a(4 * cap + 5) + "\nnext\n", {as(cap), as(cap), as(cap), as(cap), "aaaaa", "next"}},
        // No character starts near the cut: cut at the cap, the stray bytes replaced.
        {"continuation bytes only", a(cap - 4) + QByteArray(8, '\x80'),
         {as(cap - 4) + QString(4, QChar(0xfffd)), QString(4, QChar(0xfffd))}},
    };
    for (const Case &c : cases) {
        // 4096 divides the cap, so one read ends exactly on it. 7 does not: 9362 reads make 65534
        // bytes and the next one crosses the cut. The last size delivers the whole stream in one
        // read.
        for (const qsizetype chunk : {qsizetype(4096), qsizetype(7), c.stream.size()}) {
            if (chunk == 7 && c.stream.size() > 2 * cap)
                continue; // tiny reads of the long stream add nothing but time
            QList<QByteArray> chunks;
            for (qsizetype i = 0; i < c.stream.size(); i += chunk)
                chunks << c.stream.mid(i, chunk);
            EXPECT_EQ(described(split(chunks)), described(c.lines)) << c.name << ", read " << chunk << " bytes at a time";
        }
    }

    // Handed out while the stream goes on, not only at its end.
    LineSplitter splitter;
    qsizetype lines = 0;
    const QByteArray megabyte = a(1024 * 1024 + 1); // 16 full pieces, one byte waits for more
    // Each read is smaller than the cap, so bytes must be carried over from one feed() to the
    // next. sliced() needs a range that exists, hence the min: after 16 reads of 65000 only 8577
    // bytes remain.
    for (qsizetype i = 0; i < megabyte.size(); i += 65000)
        splitter.feed(QByteArrayView(megabyte).sliced(i, std::min<qsizetype>(65000, megabyte.size() - i)),
                      [&](const QString &line) {
                          EXPECT_EQ(line.size(), cap);
                          ++lines;
                      });
    // finish() is not called on this splitter, so the count holds only what feed() handed out by
    // itself.
    EXPECT_EQ(lines, 16);
}

// The same through the file that sing-box writes into.
TEST(FileFollower, HandsOutALongLineWithoutBreakInPiecesAsItLands)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sing-box.log"));
    QFile file(path);
    // Unbuffered, so that each write is in the file before the follower is told to read; otherwise
    // bytes could still sit in QFile's own buffer.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QList<qsizetype> sizes;
    FileFollower follower([&](const QString &line) { sizes << line.size(); });
    ASSERT_TRUE(follower.follow(path, std::chrono::milliseconds(1000)));

    file.write(QByteArray(3 * 64 * 1024 + 10, 'x'));
    follower.readAvailable();
    EXPECT_EQ(sizes, (QList<qsizetype>{65536, 65536, 65536}));
    file.write("tail\nnext");
    follower.finish();
    // The 10 bytes left over from the first write join "tail" to make 14. "next" has no line break
    // and is handed out by finish(), which must also pick up the second write, as no
    // readAvailable() came in between.
    EXPECT_EQ(sizes, (QList<qsizetype>{65536, 65536, 65536, 14, 4}));
}

TEST(LineSplitter, EveryLineEndAlsoWhenCutAcrossReads)
{
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QStringList lines;
    };
    // A CR ends a line by itself, and an LF right after it belongs to the same line end, even when
    // it comes in the next read. So "a\r" then "\nb\n" gives two lines, while "a\r" then "\r\n"
    // gives "a" and an empty line. The literal with \xff is written in two parts because the 'b'
    // would otherwise be read as another hex digit.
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
