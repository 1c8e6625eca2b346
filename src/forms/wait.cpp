#include "forms/wait.h"

#include "platform/widgets/controls3d.h"
#include "platform/widgets/formcontrols.h"
#include "platform/widgets/pictures.h"
#include "platform/widgets/placement.h"
#include "platform/widgets/titlebar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
QPointer<frmWait> g_loaded;
bool g_closing = false;
} // namespace

frmWait::frmWait(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setUpForm(this, u"frmWait"_s, u"Orvane"_s, 4395, 1245);

    // The raised panel that fills the window and holds the rest.
    Panel3D1 = addControl<SSPanel>(this, u"Panel3D1"_s, {0, 0, 4395, 1245}, QString());
    Panel3D1->setBevel(SSPanel::Bevel::Raised);

    // The program's icon.
    frmIcon = addControl<QLabel>(Panel3D1, u"frmIcon"_s, {120, 140, 975, 975});
    frmIcon->setPixmap(sharpPicture(u":/orvane.xpm"_s, frmIcon->size(), devicePixelRatio()));
    frmIcon->setScaledContents(true);

    // The program's name, large.
    Panel3D3 = addControl<SSPanel>(Panel3D1, u"Panel3D3"_s, {1200, 120, 3015, 540}, u"Orvane"_s);
    Panel3D3->setAlignment(Qt::AlignCenter);
    QFont title;
    title.setFamilies({u"Arial"_s, u"Liberation Sans"_s});
    title.setPointSizeF(22.5);
    Panel3D3->setFont(title);

    // "Please Stand By" below it.
    Panel3D2 = addControl<SSPanel>(Panel3D1, u"Panel3D2"_s, {1200, 670, 3015, 435}, u"Please Stand By"_s);
    Panel3D2->setAlignment(Qt::AlignCenter);
    QFont standBy;
    standBy.setFamilies({u"Times New Roman"_s, u"Liberation Serif"_s});
    standBy.setPointSizeF(18);
    Panel3D2->setFont(standBy);
    useTitleBar(this, TitleButton::None);
}

void frmWait::Show()
{
    if (!g_loaded) {
        g_loaded = new frmWait;
        placeWindow(g_loaded);
    }
    g_loaded->show();
    g_loaded->raise();
    // Paint it now: the work that follows may keep the event loop busy.
    QCoreApplication::processEvents();
}

void frmWait::Close()
{
    if (!g_loaded)
        return;
    g_closing = true;
    g_loaded->close();
    g_closing = false;
    delete g_loaded.data();
}

frmWait* frmWait::loaded()
{
    return g_loaded;
}

void frmWait::closeEvent(QCloseEvent* event)
{
    // The user has no way to close it; only its caller unloads it.
    if (!g_closing)
        event->ignore();
}
