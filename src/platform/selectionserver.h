#pragma once

#include <string>

// On X11 the clipboard's content lives in the program that set it. These keep it pastable after the
// program ends: a small child owns the clipboard with the text, asks a clipboard manager (if one runs) to
// save it, and serves it until the manager has it or another program takes the clipboard over.

struct SelectionContent
{
    std::string utf8;
    std::string latin1; // for clients that ask for the STRING target
    bool secret = false; // offered with x-kde-passwordManagerHint = secret
};

/**
 * Forks the child for the X display named by displayName (empty: $DISPLAY) and returns once it owns the
 * clipboard, or false when it could not take it over.
 */
bool serveSelectionInChild(const SelectionContent& content, const std::string& displayName);
