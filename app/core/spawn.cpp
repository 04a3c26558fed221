#include "core/spawn.h"

#include <QtDebug>

#include <exception>

namespace velmora {

namespace {
QCoro::Task<> watched(QCoro::Task<> work, std::source_location where)
{
    QString failure;
    try {
        co_await std::move(work);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (!failure.isNull())
        qWarning().noquote() << QStringLiteral("%1:%2 (%3): work started without waiting failed: %4")
                                    .arg(QString::fromUtf8(where.file_name()))
                                    .arg(where.line())
                                    .arg(QString::fromUtf8(where.function_name()), failure);
}
} // namespace

void spawn(QCoro::Task<> work, std::source_location where)
{
    // The task runs on by itself; it keeps its own frame alive until it ends.
    watched(std::move(work), where);
}

} // namespace velmora
