// Why a tunnel stopped, from the tail of sing-box's output and how the process ended.

#include "tunnel/stopreason.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::Literals::StringLiterals;

// Each row feeds its lines to a fresh StopReason and compares the whole sentence from describe(),
// so any change of wording or punctuation there has to be made here too. The row's name is printed
// when it fails.
TEST(StopReason, IsHowItEndedAndTheLastThingItSaidAfterItsStart)
{
    struct Case {
        const char *name;
        QStringList tail;
        int exitCode;
        bool crashed;
        QString reason;
    };
    // Opens both kinds of terminal sequence in the row on colours: the window title, which BEL
    // ends, and the colour codes, which end in "m".
    const QString esc(QChar(0x1b));
    const QString started = u"INFO[0000] sing-box started (0.4s)"_s;
    // The sentence is built from up to three parts: "sing-box exited", then " with code N" unless
    // N is 0, then ": " and the chosen line if there is one. For a crash, exitCode is read as the
    // signal number. A long line is cut to 300 characters, the last being the ellipsis: 1000 times
    // x gives 299 and "…".
    const Case cases[] = {
        {"nothing said after the start", {started}, 2, false, u"sing-box exited with code 2"_s},
        {"a clean exit", {started}, 0, false, u"sing-box exited"_s},
        {"an old ERROR line is not the reason",
         {u"ERROR[0000] dns: exchange failed for a.test"_s, started, u"INFO[0030] outbound/hysteria2[hk1-hy2]: connection closed"_s},
         0, false, u"sing-box exited: INFO[0030] outbound/hysteria2[hk1-hy2]: connection closed"_s},
        {"an ERROR line after the start but before the last line",
         {started, u"ERROR[0010] dns: exchange failed for a.test"_s, u"FATAL[0042] router: missing default interface"_s},
         1, false, u"sing-box exited with code 1: FATAL[0042] router: missing default interface"_s},
        {"lines of an earlier start do not count",
         {started, u"WARN[0001] old"_s, started}, 1, false, u"sing-box exited with code 1"_s},
        {"the runtime's panic rather than its trace",
         {started, u"panic: runtime error: index out of range [3] with length 3"_s, u""_s, u"goroutine 7 [running]:"_s,
          u"\t/build/route/router.go:88 +0x2f"_s},
         2, false, u"sing-box exited with code 2: panic: runtime error: index out of range [3] with length 3"_s},
        {"the runtime's fatal error", {started, u"fatal error: concurrent map writes"_s, u"goroutine 1 [running]:"_s}, 2, false,
         u"sing-box exited with code 2: fatal error: concurrent map writes"_s},
        {"killed by a signal", {started, u"INFO[0100] inbound/mixed[proxy-in]: inbound connection"_s}, 9, true,
         u"sing-box was killed by signal 9: INFO[0100] inbound/mixed[proxy-in]: inbound connection"_s},
        {"colours, a window title and control characters go",
         {started, esc + u"]0;sing-box\u0007"_s + esc + u"[31mFATAL"_s + esc + u"[0m[0001]\tstart\u0008 failed\u0000 "_s}, 1,
         false, u"sing-box exited with code 1: FATAL[0001] start failed"_s},
        {"empty lines are skipped", {started, u"FATAL[0001] x"_s, u"   "_s, u""_s}, 1, false, u"sing-box exited with code 1: FATAL[0001] x"_s},
        {"never started (a start failure says its own)", {u"FATAL[0000] bad config"_s}, 1, false, u"sing-box exited with code 1"_s},
        {"a long line is cut", {started, QString(1000, u'x')}, 1, false, u"sing-box exited with code 1: "_s + QString(299, u'x') + u"…"_s},
    };
    for (const Case &c : cases) {
        StopReason reason;
        reason.addLine(started); // a run before, which clear() forgets
        reason.addLine(u"FATAL[0009] of the run before"_s);
        // The row that never started shows that the start itself is forgotten as well. If it were
        // kept, "FATAL[0000] bad config" would count as said after a start and be added to the
        // sentence.
        reason.clear();
        for (const QString &line : c.tail)
            reason.addLine(line);
        EXPECT_EQ(reason.describe(c.exitCode, c.crashed), c.reason) << c.name;
    }
}
