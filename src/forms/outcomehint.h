#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QEvent;

class SSPanel;

// What a run did, on a window's hint line: it stays for a few seconds, unless another hint takes its place first,
// then the line shows again what the control in use is for.
class OutcomeHint final : public QObject
{
    Q_OBJECT

public:
    static constexpr int ShownMilliseconds = 8000;

    OutcomeHint(SSPanel* line, std::function<void()> restore, QObject* parent);
    void show(const QString& text);
    /** Another hint took the line: it keeps it. */
    void replaced();
    bool showing() const { return m_timer.isActive(); }
    /** The focus that comes back to a window shown again after the run is no hint of the user's: it stays. */
    bool keeps(const QEvent* event) const;

private:
    SSPanel* m_line;
    QTimer m_timer;
};
