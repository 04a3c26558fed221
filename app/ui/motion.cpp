#include "ui/motion.h"

#include "platform/platform.h"

#include <QPointer>

namespace velmora::ui {

namespace {
QCoro::Task<> followSystemSetting(QPointer<Motion> motion)
{
    const std::optional<bool> reduced = co_await platform::systemPrefersReducedMotion();
    if (motion && reduced)
        motion->setReduced(*reduced);
}
} // namespace

Motion::Motion(QObject *parent)
    : QObject(parent)
{
    const QByteArray forced = qgetenv("VELMORA_REDUCED_MOTION");
    if (!forced.isEmpty()) {
        m_reduced = forced != "0";
        return;
    }
    followSystemSetting(this);
}

void Motion::setReduced(bool reduced)
{
    if (m_reduced == reduced)
        return;
    m_reduced = reduced;
    Q_EMIT reducedChanged();
}

} // namespace velmora::ui
