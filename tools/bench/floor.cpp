// The smallest Qt Quick window of the same size and colour as Velmora's: the floor that
// Velmora's start-up time and memory are measured against.

#include "firstframe.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickView>

int main(int argc, char *argv[])
{
    velmora::host::traceStartup("main");
    QGuiApplication app(argc, argv);
    // The same renderer as Velmora's (velmora::ui::prepareQml): the software one in a window
    // where no graphics processor renders, else a mapped window would time loading Mesa.
    const bool windowless = QGuiApplication::platformName() == QLatin1String("offscreen");
    const bool gpu = !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !windowless && !gpu)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickView view;
    view.setColor(QColor(0x05, 0x05, 0x05));
    view.resize(440, 800);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/floor.qml")));
    velmora::host::exitAfterFirstFrameIfAsked(view);
    view.show();
    return app.exec();
}
