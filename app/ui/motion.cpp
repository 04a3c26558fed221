#include "ui/motion.h"

#include "platform/platform.h"

namespace velmora::ui {

Motion::Motion(QObject *parent)
    : QObject(parent)
{
    const QByteArray forced = qgetenv("VELMORA_REDUCED_MOTION");
    if (!forced.isEmpty()) {
        m_reduced = forced != "0";
        return;
    }
    m_desktop = platform::watchMotionSetting([this] { followDesktop(); });
    m_reduced = m_desktop->reducedMotion().value_or(false);
}

Motion::~Motion() = default;

void Motion::followDesktop()
{
    // A desktop that stops telling (it cannot, once it could) leaves the answer as it was.
    if (const std::optional<bool> reduced = m_desktop->reducedMotion())
        setReduced(*reduced);
}

void Motion::setReduced(bool reduced)
{
    if (m_reduced == reduced)
        return;
    m_reduced = reduced;
    Q_EMIT reducedChanged();
}

} // namespace velmora::ui
