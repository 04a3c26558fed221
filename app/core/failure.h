#pragma once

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

// An import whose text holds no usable server at all.
class NothingImported : public Failure {
public:
    using Failure::Failure;
};

} // namespace velmora
