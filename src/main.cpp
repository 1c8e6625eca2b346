#include "forms/orvane.h"
#include "platform/desktopplatform.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    DesktopPlatform::setArguments(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    // The program ends only through Exit (or closing the main window), never because a window hid.
    QApplication::setQuitOnLastWindowClosed(false);

    frmOrvane main;
    if (!main.Form_Load())
        return 0;
    main.show();
    main.activateWindow();
    return QApplication::exec();
}
