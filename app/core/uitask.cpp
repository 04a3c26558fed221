/*
 * Brings the result of an asynchronous operation together with a script callback, whichever comes
 * first. finish() and then() each put their half into the shared State and call deliver(), which
 * acts only once both are there. The operation's continuation shares that State, so it outlives
 * the UiTask.
 */
#include "core/uitask.h"

#include <QJSEngine>
#include <QPointer>
#include <QtDebug>

#include <optional>
#include <utility>

namespace velmora {

struct UiTask::State {
    QPointer<QJSEngine> engine;
    std::optional<QVariant> result;
    QJSValue callback;

    void deliver()
    {
        if (!result || !callback.isCallable() || !engine)
            return;
        // Emptied before the call, so a later deliver() does not run the same callback again.
        QJSValue callback = std::exchange(this->callback, QJSValue());
        const QJSValue answer = callback.call({engine->toScriptValue(*result)});
        if (answer.isError())
            qWarning().noquote() << "A screen's callback failed:" << answer.toString();
    }
};

UiTask::UiTask(QJSEngine *engine)
    : m_state(std::make_shared<State>())
{
    m_state->engine = engine;
}

void UiTask::finish(State &state, QVariant result)
{
    state.result = std::move(result);
    state.deliver();
}

void UiTask::then(QJSValue callback)
{
    if (!m_state || !callback.isCallable())
        return;
    m_state->callback = std::move(callback);
    m_state->deliver();
}

QVariantMap uiResult(bool ok, const QString &message, const QString &code)
{
    return QVariantMap{{QStringLiteral("ok"), ok}, {QStringLiteral("message"), message}, {QStringLiteral("code"), code}};
}

UiTask uiResultNow(QObject *owner, QVariantMap result)
{
    // The map is a parameter, not a capture: the coroutine's frame then owns it.
    return toUi(owner, [](QVariantMap now) -> QCoro::Task<QVariantMap> { co_return now; }(std::move(result)));
}

} // namespace velmora
