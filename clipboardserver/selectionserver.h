#pragma once

#include <string>
#include <xcb/xcb.h>

// On X11 the clipboard's content lives in the program that set it. This serves a text the way that program
// would (ICCCM, large texts in INCR steps), asks a clipboard manager to save it, and ends when the manager
// has it or another program takes the clipboard over.

struct SelectionContent
{
    std::string utf8;
    std::string latin1; // for clients that ask for the STRING target
    bool secret = false; // offered with x-kde-passwordManagerHint = secret
    long long clearAfterMs = 0; // above 0: the text is wiped then and never given to a clipboard manager
};

/**
 * Takes the clipboard over on the connection's screen; calls owned() once it owns it, then serves until done.
 * A text to be cleared is served until then; then an empty text is left to a clipboard manager, or without one
 * the clipboard to nobody. False when the clipboard could not be taken over.
 */
bool serveSelection(xcb_connection_t* connection, xcb_screen_t* screen, SelectionContent& content, void (*owned)());
