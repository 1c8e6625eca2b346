#include "forms/orvane.h"
#include "platform/desktopplatform.h"
#include "platform/endsignals.h"

#include <QApplication>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char* argv[])
{
    // Only the passphrase pipe of a run may name a descriptor to PGP; one inherited from our caller must not.
    ::unsetenv("PGPPASSFD");
    // A core file would hold passphrases.
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Pipes for PGP must never land on a closed standard descriptor.
    int fd = ::open("/dev/null", O_RDWR);
    while (fd >= 0 && fd <= 2)
        fd = ::open("/dev/null", O_RDWR);
    if (fd > 2)
        ::close(fd);
    DesktopPlatform::setArguments(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    // The program ends only through Exit (or closing the main window), never because a window hid.
    QApplication::setQuitOnLastWindowClosed(false);
    installOrderlyEnds();

    frmOrvane main;
    if (!main.Form_Load())
        return 0;
    main.show();
    main.activateWindow();
    return QApplication::exec();
}
