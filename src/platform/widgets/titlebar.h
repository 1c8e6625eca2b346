#pragma once

#include <QFlags>

class QWidget;

// The buttons a window's title bar offers besides its title.
enum class TitleButton
{
    None = 0,
    SystemMenu = 1, // the window's icon, with the window menu behind it
    Minimize = 2,
    Close = 4, // shown with SystemMenu, as the style draws a title bar
};
Q_DECLARE_FLAGS(TitleButtons, TitleButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(TitleButtons)

/**
 * Gives a window of fixed size the title bar it is meant to have: its title, and only the given buttons (never
 * maximize). On X11 the window manager draws it from the window's flags. On Wayland, where Qt would draw its own
 * with every button and cut a short window's title, the window draws it itself above its controls, which move
 * down with it; the window grows by the bar and a thin border. Call once the window's controls are all made.
 */
void useTitleBar(QWidget* window, TitleButtons buttons);

/** True on a Wayland session, where the compositor places windows and a client may not. */
bool onWayland();
