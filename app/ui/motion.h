#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

// Whether animations are reduced: the desktop's setting, or VELMORA_REDUCED_MOTION=1/0
// when set (tests and screenshots pin it).
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced NOTIFY reducedChanged)
public:
    explicit Motion(QObject *parent = nullptr);
    bool reduced() const { return m_reduced; }
    void setReduced(bool reduced);

Q_SIGNALS:
    void reducedChanged();

private:
    bool m_reduced = false;
};

} // namespace velmora::ui
