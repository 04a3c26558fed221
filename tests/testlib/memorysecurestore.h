#pragma once

#include "core/securestore.h"

#include <QHash>

namespace velmora::test {

// Secrets held only in memory: for the screen tool and benchmarks, which must never touch
// the user's keyring. (Tests meet the real keyring.)
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto it = m_values.constFind(key);
        co_return it == m_values.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        m_values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        m_values.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> m_values;
};

} // namespace velmora::test
