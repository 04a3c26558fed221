#pragma once

#include <QString>

namespace velmora {

// Why a sing-box that had started stopped on its own, told from how it ended and from what
// it printed after its start line. An ERROR line from earlier in the run is usually a
// passing trouble (a lookup that failed), not the cause, so only the last line counts; when
// the Go runtime itself gave up ("panic: …", "fatal error: …") its line counts instead of
// the trace printed after it.
class StopReason {
public:
    // Every line of a run's output, in order (terminal escapes are taken out here too).
    void addLine(const QString &line);
    // A new run begins.
    void clear();
    // A new run is followed that started before its lines were read (one taken over from an
    // earlier Velmora): every line counts as after the start line.
    void clearStarted();
    // "sing-box exited with code 1: FATAL[0042] …"; `crashed` when a signal ended it, whose
    // number `exitCode` then is (on Windows: the crash's own code).
    QString describe(int exitCode, bool crashed) const;
    // "sing-box stopped: …", when how it ended is not known (a process that is not our child).
    QString describeStopped() const;

private:
    QString withLastWords(const QString &how) const;

    bool m_started = false;
    QString m_last;  // the last non-empty line since the start line
    QString m_fatal; // the runtime's own last words since the start line
};

} // namespace velmora
