/*
 * Tells a real focus change from one caused by a window or popup by remembering, across calls,
 * which control lost the focus that way.
 */
#include "platform/widgets/focusevents.h"

#include <QFocusEvent>
#include <QPointer>

namespace {

// The control that kept the focus while its window or its popup was away.
QPointer<QObject> g_parked;

bool isAway(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

} // namespace

bool controlFocusChanged(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
        return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (event->type() == QEvent::FocusOut) {
        if (isAway(reason)) {
            g_parked = watched;
            return false;
        }
        return true;
    }
    // Only the parked control's return is hidden; another control gaining the focus for the same
    // reason counts as a change.
    const bool comingBack = isAway(reason) && g_parked == watched;
    g_parked = nullptr;
    return !comingBack;
}
