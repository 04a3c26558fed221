#pragma once

#include <QCoroTask>
#include <QJSValue>
#include <QMetaType>
#include <QJSEngine>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace velmora {

// What an operation started from a screen hands back: `Account.signOut().then(function(result) {…})`.
// The callback runs once, with the operation's result, and only while the engine that made the
// screens still exists: an answer that arrives after the window has gone is dropped.
class UiTask
{
    Q_GADGET
public:
    UiTask() = default;
    template<typename T>
    UiTask(QCoro::Task<T> &&operation, QJSEngine *engine)
        : UiTask(engine)
    {
        // The continuation keeps the state; the operation runs on whether or not a screen listens.
        operation.then([state = m_state](T result) { finish(*state, QVariant::fromValue(std::move(result))); });
    }

    Q_INVOKABLE void then(QJSValue callback);

private:
    struct State;
    explicit UiTask(QJSEngine *engine);
    static void finish(State &state, QVariant result);

    std::shared_ptr<State> m_state;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::UiTask)

namespace velmora {

// A finished operation as a screen reads it: {ok, message, code}.
QVariantMap uiResult(bool ok, const QString &message = {}, const QString &code = {});

// Hands an operation of `owner` to the screen that started it, through the engine that
// shows `owner` (none outside a window: the result then goes nowhere).
template<typename T>
UiTask toUi(QObject *owner, QCoro::Task<T> &&operation)
{
    return UiTask(std::move(operation), qjsEngine(owner));
}
// A result known at once, handed over as the screens expect every result: later.
UiTask uiResultNow(QObject *owner, QVariantMap result);

} // namespace velmora
