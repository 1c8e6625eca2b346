/*
 * Works out a window's position in twips from the screen and the window's outer size, then moves
 * it in pixels. A window not yet visible is placed at once and again on its first show, by a
 * helper object that then removes itself.
 */
#include "platform/widgets/placement.h"

#include "platform/platform.h"
#include "platform/widgets/twips.h"

#include <QEvent>
#include <QWidget>

namespace {

void placeNow(QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QSize outer(pixelsToTwips(frame.width()), pixelsToTwips(frame.height()));
    const QPoint topLeft = placementTwips(platform().screenSizeTwips(), outer);
    window->move(twipsToPixels(topLeft.x()), twipsToPixels(topLeft.y()));
}

// The frame's size is known only once the window is shown: place it again then, by its outer size.
class PlaceOnShow final : public QObject
{
public:
    // As a child of the window, the helper is deleted with it even if the window is never shown.
    explicit PlaceOnShow(QWidget* window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            // Only the first show counts; a later one must not undo a move by the user.
            window->removeEventFilter(this);
            placeNow(window);
            // Deferred, because the object is still running its own event filter.
            deleteLater();
        }
        return false;
    }
};

} // namespace

QPoint placementTwips(QSize screenTwips, QSize windowTwips)
{
    // A screen of 15360 by 11520 twips and a window of 6000 by 3000 give 4680 across and 2840
    // down.
    return {(screenTwips.width() - windowTwips.width()) / 2, (screenTwips.height() - windowTwips.height()) / 3};
}

void placeWindow(QWidget* window)
{
    placeNow(window);
    if (!window->isVisible())
        new PlaceOnShow(window);
}
