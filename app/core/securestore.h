#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace velmora {

// The operating system's encrypted per-user store for values that carry credentials.
// Values may be many kilobytes long.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The value under `key`; none when absent or when the store cannot be reached.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Throws Failure with a message a user can act on when the value cannot be stored.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing an absent key succeeds. Throws Failure when the store cannot be reached.
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace velmora
