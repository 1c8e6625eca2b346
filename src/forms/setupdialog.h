#pragma once

#include "keys/settings.h"

#include <QDialog>
#include <QHash>

#include <functional>
#include <optional>

class OutcomeHint;
class QComboBox;
class QPushButton;
class SSPanel;

// What the two setup dialogs share: the hint line fed by focus, the main window hidden while one is
// loaded, and the frame around a key command.
class SetupDialog : public QDialog
{
    Q_OBJECT

public:
    SSPanel* pnlInfo = nullptr;

protected:
    explicit SetupDialog(QWidget* parent = nullptr);

    void setHint(const QString& hint);
    /** The hint that a control shows when it gets the focus. */
    void setFocusHint(QWidget* control, const std::function<QString()>& hint);
    /** Extra work after a control got the focus (after its hint) or lost it. */
    void setFocusHandlers(QWidget* control, const std::function<void()>& focusIn,
                          const std::function<void()>& focusOut);

    /** Hides the main window, shows "Please Stand By" around the listing, and places this dialog. */
    void loadWithListing(bool secretRing, bool publicRing);
    /**
     * Hides the dialog, runs the key operation; unless it reports that nothing happened, shows
     * "Please Stand By" around the listings and the refresh; then shows the dialog again.
     */
    void runKeyCommand(const std::function<bool()>& operation, bool listRings,
                       const std::function<QString()>& outcome = {});
    /** What a command did, on the hint line for a few seconds. */
    void showOutcome(const QString& text);
    virtual void RefreshList() = 0;

    /** Delete removes the keys of the list's user ID and lists both rings; Copy extracts its public key. */
    void connectDeleteAndCopy(QPushButton* btnDelete, QPushButton* btnCopy, QComboBox* list);

    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void Form_Unload() = 0;

private:
    void listRings(bool secretRing, bool publicRing);

    // A dialog reports one failed settings write, however many of its writes fail.
    std::optional<SettingsWriteReport> m_writeReport;
    QHash<QObject*, std::function<QString()>> m_hints;
    OutcomeHint* m_outcome = nullptr;
    QHash<QObject*, std::pair<std::function<void()>, std::function<void()>>> m_focusHandlers;
};
