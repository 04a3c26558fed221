#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

namespace velmora::ui {

// The help sheets' and help buttons' texts, as the screens read them: `Help.topic("smart")`.
class Help : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // A help sheet's content: {title, paragraphs, example}; empty for an unknown key.
    Q_INVOKABLE QVariantMap topic(const QString &key) const;
    Q_INVOKABLE QString tooltip(const QString &key) const;
};

} // namespace velmora::ui
