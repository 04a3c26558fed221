#include "startup.h"

#include "appcontroller.h"
#include "enums.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QTextStream>

// Generated with the module's type list; the engine does not run it for a module without plugin.
void qml_register_types_Velmora();

namespace velmora::ui {

void prepareStyle()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qml_register_types_Velmora();
    // The enumerations, as `Vpn.Connected`, `Vpn.On`, …
    qmlRegisterUncreatableMetaObject(velmora::staticMetaObject, "Velmora", 1, 0, "Vpn",
                                     QStringLiteral("Vpn holds enumerations only"));
}

bool loadMainView(QQuickView &view)
{
    view.setTitle(QStringLiteral("Velmora"));
    view.setColor(QColor(0x05, 0x05, 0x05));
    view.setPosition(10, 10);
    view.resize(440, 800);
    view.setMinimumSize(QSize(400, 720));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The process's controller is the singleton `App` of every screen.
    static bool published = false;
    if (!published) {
        qmlRegisterSingletonInstance("Velmora", 1, 0, "App", AppController::global());
        published = true;
    }
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Root.qml")));
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        QTextStream err(stderr);
        for (const auto &error : view.errors())
            err << error.toString() << '\n';
        return false;
    }
    return true;
}

} // namespace velmora::ui
