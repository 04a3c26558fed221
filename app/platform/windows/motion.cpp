#include "platform/platform.h"
#include "platform/windows/win32/system.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <windows.h>

namespace velmora::platform {

namespace {

// "Animate controls and elements inside windows" is what Windows' own animation setting
// switches off.
std::optional<bool> readReducedMotion()
{
    const std::optional<bool> animations = win32::clientAreaAnimationsEnabled();
    if (!animations)
        return std::nullopt;
    return !*animations;
}

// Windows tells a changed setting to every top-level window with WM_SETTINGCHANGE: each one
// the application's windows receive reads the setting again (cheap), so one change may be
// seen more than once; only a different answer counts.
class WindowsMotionSetting final : public MotionSetting, public QAbstractNativeEventFilter {
public:
    explicit WindowsMotionSetting(std::function<void()> changed)
        : m_changed(std::move(changed))
        , m_reduced(readReducedMotion())
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->installNativeEventFilter(this);
    }

    ~WindowsMotionSetting() override
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    WindowsMotionSetting(const WindowsMotionSetting &) = delete;
    WindowsMotionSetting &operator=(const WindowsMotionSetting &) = delete;

    std::optional<bool> reducedMotion() const override { return m_reduced; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG" || static_cast<const MSG *>(message)->message != WM_SETTINGCHANGE)
            return false;
        const std::optional<bool> reduced = readReducedMotion();
        if (reduced != m_reduced) {
            m_reduced = reduced;
            if (m_changed)
                m_changed();
        }
        return false;
    }

private:
    std::function<void()> m_changed;
    std::optional<bool> m_reduced;
};

} // namespace

std::unique_ptr<MotionSetting> watchMotionSetting(std::function<void()> changed)
{
    return std::make_unique<WindowsMotionSetting>(std::move(changed));
}

} // namespace velmora::platform
