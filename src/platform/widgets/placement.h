#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

// Where a window of the given outer size goes: centred across, one third of the free height down.
QPoint placementTwips(QSize screenTwips, QSize windowTwips);

// Places a window by that rule, using its outer (frame) size.
void placeWindow(QWidget* window);
