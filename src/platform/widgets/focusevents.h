#pragma once

class QEvent;
class QObject;

// Whether a focus event means that a control really got or lost the focus, rather than that its window was
// deactivated and activated again, or that a popup of its own opened and closed.
bool controlFocusChanged(QObject* watched, QEvent* event);
