// What the screens see of reduced motion, for motion_test.cpp: the QML engine's own `Motion`
// singleton, as a screen binds it. Prints "reduced 0" or "reduced 1" on standard output once
// the binding first holds a value and again at each change; ends when its standard input
// closes (or after a minute).

#include "ui/startup.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

#include <memory>

namespace {

class Reporter : public QObject {
    Q_OBJECT
public:
    explicit Reporter(QObject &watched) : m_watched(watched) {}

public Q_SLOTS:
    void report() { QTextStream(stdout) << "reduced " << int(m_watched.property("reduced").toBool()) << Qt::endl; }

private:
    QObject &m_watched;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    velmora::ui::prepareQml();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Velmora\nQtObject { property bool reduced: Motion.reduced }", QUrl());
    const std::unique_ptr<QObject> object(component.create());
    if (!object) {
        QTextStream(stderr) << component.errorString() << Qt::endl;
        return 2;
    }
    Reporter reporter(*object);
    reporter.report();
    QQmlProperty(object.get(), QStringLiteral("reduced")).connectNotifySignal(&reporter, SLOT(report()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}

#include "motion_probe.moc"
