#include "forms/orvane.h"
#include "platform/desktopplatform.h"
#include "platform/process/endsignals.h"
#include "platform/process/searchpath.h"
#include "platform/widgets/pictures.h"

#include <QApplication>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <orvaneversion.h>

namespace {

// Only these two as the whole command line: any other tail is a file name for the file field.
bool answerAbout(int argc, char* argv[])
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::puts("Orvane " ORVANE_VERSION);
        return true;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs("Usage: orvane [FILE]\n"
                   "       orvane --help | --version\n\n"
                   "Signs, encrypts or decrypts FILE, or the text in the clipboard when no file is named, by running\n"
                   "PGP.EXE from the PGP directory in a console window. Everything after the program's name goes\n"
                   "unchanged into the file field.\n\n"
                   "  PGPPATH  the PGP directory (else ~/.pgp): PGP.EXE, PGP1.PIF, PGP2.PIF, ~PRKEYS.PIF, ORVANE.ini\n"
                   "  TEMP     where clipboard work files go (else TMPDIR, XDG_RUNTIME_DIR, /tmp)\n\n"
                   "See orvane(1).\n",
                   stdout);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    if (answerAbout(argc, argv))
        return 0;
    // Only the passphrase pipe of a run may name a descriptor to PGP; one inherited from our caller must not.
    ::unsetenv("PGPPASSFD");
    // Before anything is looked up: what we and PGP start is never found in the directory we were started in.
    keepAbsoluteSearchPath();
    // A core file would hold passphrases, and so would this process's memory for another process of the user
    // that reads or traces it: neither is allowed.
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0);
    // Pipes for PGP must never land on a closed standard descriptor.
    int fd = ::open("/dev/null", O_RDWR);
    while (fd >= 0 && fd <= 2)
        fd = ::open("/dev/null", O_RDWR);
    if (fd > 2)
        ::close(fd);
    DesktopPlatform::setArguments(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    // Lets the desktop match our windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVANE_APP_ID));
    QApplication::setWindowIcon(programIcon(QStringLiteral(":/orvane.xpm")));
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
