#pragma once

#include "core/apprecord.h"

#include <QCoroTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora::test {

// The installed applications as a test wants them, delivered the way the platform delivers
// them: later, from the event loop, never during the call. While `held` every answer waits
// for release(), so a test can see the screen loading.
class FakeAppList {
public:
    struct State {
        QList<AppRecord> apps;       // every answer
        QList<AppRecord> systemApps; // added when system applications are asked for
        bool held = false;
        QList<bool> asked; // includeSystem of each call, in order
    };

    State &state() const { return *m_state; }
    void setApps(QList<AppRecord> apps, QList<AppRecord> systemApps = {})
    {
        m_state->apps = std::move(apps);
        m_state->systemApps = std::move(systemApps);
    }
    void hold() { m_state->held = true; }
    void release() { m_state->held = false; }
    // For AppEnvironment::appList and SplitAppsEditor.
    std::function<QCoro::Task<QList<AppRecord>>(bool)> source() const
    {
        return [state = m_state](bool includeSystem) { return deliver(state, includeSystem); };
    }

private:
    // The state is a parameter: it lives as long as an answer is on its way.
    static QCoro::Task<QList<AppRecord>> deliver(std::shared_ptr<State> state, bool includeSystem)
    {
        state->asked.append(includeSystem);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        while (state->held)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        QList<AppRecord> apps = state->apps;
        if (includeSystem)
            apps += state->systemApps;
        co_return apps;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace velmora::test
