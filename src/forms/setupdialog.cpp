/*
 * Runs key commands for a setup dialog and keeps its hint line in step with the focus. A derived
 * class registers hints and handlers per control, and eventFilter looks them up as the focus
 * moves. Hints and outcomes share pnlInfo, so a new hint ends an outcome still showing. The
 * listings renew keyLists(), and RefreshList then carries the result into the dialog. Loading
 * hides the main window and closeEvent brings it back, so leaving has to go through close().
 */
#include "forms/setupdialog.h"

#include "forms/orvane.h"
#include "forms/outcomehint.h"
#include "forms/wait.h"
#include "keys/keyops.h"
#include "keys/listing.h"
#include "pgp/state.h"
#include "platform/platform.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/focusevents.h"
#include "platform/widgets/placement.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QPushButton>

using namespace Qt::StringLiterals;

SetupDialog::SetupDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    // Closing deletes the dialog, so it must be made with new and not be used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    m_writeReport.emplace();
}

void SetupDialog::connectDeleteAndCopy(QPushButton* btnDelete, QPushButton* btnCopy, QComboBox* list)
{
    connect(btnDelete, &QPushButton::clicked, this, [this, list] {
        const QString userId = list->currentText();
        RunOutcome run;
        runKeyCommand(
            [&] {
                run = RemoveKey(userId);
                showReport(run.startFailure);
                // True even when the command failed, so the rings are listed again and the list
                // shows what they really hold.
                return true;
            },
            true,
            [&] {
                const KeyLists& s = keyLists();
                // Checked against the lists made after the command: an exit code of 0 alone does
                // not prove the removal, as the ID may still be in one of the rings.
                const bool gone
                    = !s.UserIds().toStringList().contains(userId) && !s.RecipientIds().toStringList().contains(userId);
                return run.started && run.exitCode == 0 && gone ? u"Removed: "_s + userId : QString();
            });
    });
    connect(btnCopy, &QPushButton::clicked, this, [this, list] {
        RunOutcome run;
        QString file;
        runKeyCommand(
            [&] {
                run = ExtractKey(list->currentText(), &file);
                showReport(run.startFailure);
                return true;
            },
            false,
            [&] {
                return run.started && run.exitCode == 0 && QFileInfo(file).isFile() ? u"Exported to "_s + file
                                                                                    : QString();
            });
    });
}

void SetupDialog::setHint(const QString& hint)
{
    // Stops the timer before the caption changes; otherwise it would later fire and overwrite this
    // hint.
    if (m_outcome)
        m_outcome->replaced();
    pnlInfo->setCaption(hint);
}

void SetupDialog::showOutcome(const QString& text)
{
    // Made at first use, because pnlInfo is still null while the base constructor runs.
    if (!m_outcome) {
        m_outcome = new OutcomeHint(
            pnlInfo,
            [this] {
                QWidget* control = focusWidget();
                setHint(control && m_hints.contains(control) ? m_hints.value(control)()
                                                             : u"Privacy is essential to a free society"_s);
            },
            this);
    }
    m_outcome->show(text);
}

void SetupDialog::setFocusHint(QWidget* control, const std::function<QString()>& hint)
{
    m_hints.insert(control, hint);
    // A control may have both a hint and handlers: installing the same filter again does not make
    // it run twice.
    control->installEventFilter(this);
}

void SetupDialog::setFocusHandlers(QWidget* control, const std::function<void()>& focusIn,
                                   const std::function<void()>& focusOut)
{
    m_focusHandlers.insert(control, {focusIn, focusOut});
    control->installEventFilter(this);
}

bool SetupDialog::eventFilter(QObject* watched, QEvent* event)
{
    const bool focusEvent = event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut;
    // A focus event that controlFocusChanged turns down brings neither hint nor handlers, but
    // still goes on to the control.
    if (focusEvent && !controlFocusChanged(watched, event))
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        if (auto hint = m_hints.find(watched); hint != m_hints.end() && !(m_outcome && m_outcome->keeps(event)))
            setHint((*hint)());
        if (auto handlers = m_focusHandlers.find(watched); handlers != m_focusHandlers.end() && handlers->first)
            handlers->first();
    } else if (event->type() == QEvent::FocusOut) {
        if (auto handlers = m_focusHandlers.find(watched); handlers != m_focusHandlers.end() && handlers->second)
            handlers->second();
    }
    return QDialog::eventFilter(watched, event);
}

void SetupDialog::listRings(bool secretRing, bool publicRing)
{
    bool listed = true;
    bool told = false;
    if (secretRing) {
        const RingListing listing = ListSecretRing();
        showReports(listing.reports);
        listed = listing.listed && listed;
        told = told || listing.explained;
    }
    // PGP that could not be started for one ring cannot be for the other, and a lock another instance kept is not
    // waited for twice: one box says so.
    if (publicRing && !told) {
        const RingListing listing = ListPublicRing();
        showReports(listing.reports);
        listed = listing.listed && listed;
        told = told || listing.explained;
    }
    // The general message is for a failure that no listing has explained, so the user gets no
    // second box for the same cause.
    if (!listed && !told)
        platform().messageBox(listingFailedMessage(), MbExclamation, u"Orvane"_s);
}

void SetupDialog::loadWithListing(bool secretRing, bool publicRing)
{
    placeWindow(this);
    if (frmOrvane* main = frmOrvane::loaded())
        main->hide();
    frmWait::Show();
    listRings(secretRing, publicRing);
    frmWait::Close();
    // RefreshList is virtual and uses the derived class's controls, so this function must be
    // called after construction, as Open does.
    RefreshList();
}

void SetupDialog::runKeyCommand(const std::function<bool()>& operation, bool listRings,
                                const std::function<QString()>& outcome)
{
    // An outcome of the previous command gives way to the focused control's hint, so it is not
    // taken for the result of this one. A control without a hint leaves the caption standing, with
    // the timer stopped.
    if (m_outcome && m_outcome->showing()) {
        QWidget* control = focusWidget();
        setHint(control && m_hints.contains(control) ? m_hints.value(control)() : pnlInfo->caption());
    }
    hide();
    const bool ran = operation();
    if (ran) {
        frmWait::Show();
        if (listRings)
            this->listRings(true, true);
        RefreshList();
        frmWait::Close();
    }
    show();
    activateWindow();
    // Worded after the listing and the refresh, so the outcome can compare the new lists with the
    // old. An empty text leaves the hint line alone.
    if (ran && outcome) {
        if (const QString text = outcome(); !text.isEmpty())
            showOutcome(text);
    }
}

void SetupDialog::reject()
{
    // Escape comes here too; close() takes it through closeEvent, which unloads the form and
    // brings back the main window.
    close();
}

void SetupDialog::closeEvent(QCloseEvent* event)
{
    // Runs while m_writeReport is still held, so that settings written during unloading fall under
    // the same report. QDialog's own closeEvent is not called, since it would lead back through
    // reject() to close().
    Form_Unload();
    m_writeReport.reset();
    if (frmOrvane* main = frmOrvane::loaded()) {
        main->show();
        main->activateWindow();
    }
    event->accept();
}
