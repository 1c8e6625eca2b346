/*
 * Places a window with half the spare width to its left and a third of the spare height above it.
 */
#include "placement.h"

#include "platform.h"
#include "twips.h"

#include <QWidget>

QPoint placementTwips(QSize screenTwips, QSize windowTwips)
{
    // Spare space of 9000 by 6000 gives (4500, 2000).
    return {(screenTwips.width() - windowTwips.width()) / 2, (screenTwips.height() - windowTwips.height()) / 3};
}

void placeWindow(QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QSize outer(pixelsToTwips(frame.width()), pixelsToTwips(frame.height()));
    const QPoint topLeft = placementTwips(platform().screenSizeTwips(), outer);
    window->move(twipsToPixels(topLeft.x()), twipsToPixels(topLeft.y()));
}
