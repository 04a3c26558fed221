#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velmora::platform {
class MotionSetting;
}

namespace velmora::ui {

// Whether animations are reduced: the desktop's setting, known at once and followed while
// Velmora runs, or VELMORA_REDUCED_MOTION=1/0 when set (tests and screenshots pin it).
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced NOTIFY reducedChanged)
public:
    explicit Motion(QObject *parent = nullptr);
    ~Motion() override;
    bool reduced() const { return m_reduced; }
    void setReduced(bool reduced);

Q_SIGNALS:
    void reducedChanged();

private:
    void followDesktop();

    std::unique_ptr<platform::MotionSetting> m_desktop;
    bool m_reduced = false;
};

} // namespace velmora::ui
