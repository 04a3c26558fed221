#pragma once

#include <QCoroTask>
#include <QString>

#include <stdexcept>

namespace velmora {

// A failure of the system itself, carrying the text a user may be shown.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromStdString(what()); }
};

// A failure of the operating system underneath (a file that cannot be written, a program
// that cannot be launched): its own description is what the user sees.
class SystemFailure : public Failure {
public:
    using Failure::Failure;
};

// The operating system's secure store cannot be reached (no keyring running, or locked).
class SecureStoreUnavailable : public Failure {
public:
    using Failure::Failure;
};

// The other side (the account backend) answered and refused, with its reason. A failure on
// the way there is some other Failure: being offline.
class Refused : public Failure {
public:
    using Failure::Failure;
};

// An import whose text holds no usable server at all.
class NothingImported : public Failure {
public:
    using Failure::Failure;
};

// Awaits a step whose failure may be dropped, and tells whether it succeeded. Only for steps
// where nothing is lost and the user hears of it elsewhere: a settings write (the value stays
// in memory for this run, the next write that succeeds stores it, and the settings file tells
// the user of its failure itself), or a secret's move out of an older settings file (tried
// again at the next start).
inline QCoro::Task<bool> bestEffort(QCoro::Task<> step)
{
    try {
        co_await std::move(step);
        co_return true;
    } catch (const Failure &) {
        co_return false;
    }
}

} // namespace velmora
