// The smallest Qt Quick window of the same size and colour as Velmora's: the floor that
// Velmora's start-up time and memory are measured against.

#include "firstframe.h"

#include <QGuiApplication>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setColor(QColor(0x05, 0x05, 0x05));
    view.resize(440, 800);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/floor.qml")));
    velmora::host::exitAfterFirstFrameIfAsked(view);
    view.show();
    return app.exec();
}
