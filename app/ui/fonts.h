#pragma once

#include "ui/startup.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

// The program's two font families as the screens read them (through `Theme`): the names
// startup.h gives, so the fonts loaded and the fonts asked for are never two spellings.
class Fonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString ui READ ui CONSTANT)
    Q_PROPERTY(QString mono READ mono CONSTANT)
public:
    using QObject::QObject;
    static QString ui() { return QString::fromLatin1(kUiFontFamily); }
    static QString mono() { return QString::fromLatin1(kMonoFontFamily); }
};

} // namespace velmora::ui
