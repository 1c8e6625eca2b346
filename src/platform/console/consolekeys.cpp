/*
 * Translates Qt key presses, typed strings and pasted text into keyboard calls on the screen's
 * VTerm, which encodes them for the program in the terminal. Nothing is written to the child here:
 * the encoded bytes come out through the output callback that TerminalScreen sets on its VTerm.
 * Text is taken apart into whole code points, since libvterm accepts one character per call.
 */
#include "platform/console/consolekeys.h"

#include "platform/console/terminalscreen.h"

namespace {

VTermModifier modifiersOf(Qt::KeyboardModifiers modifiers)
{
    int mod = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

// VTERM_KEY_NONE tells sendKeyPress() to go on to letters and text. Backtab shares Tab's code, so
// the caller has to add Shift to tell the two apart.
VTermKey vtermKeyOf(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    // Qt numbers the function keys consecutively: F5 is F1 + 4 and gives function key 5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

} // namespace

bool sendKeyPress(TerminalScreen& screen, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    VTerm* vt = screen.vt();
    const VTermModifier mod = modifiersOf(modifiers);
    const VTermKey special = vtermKeyOf(key);
    if (special != VTERM_KEY_NONE) {
        vterm_keyboard_key(vt, special, key == Qt::Key_Backtab ? VTermModifier(mod | VTERM_MOD_SHIFT) : mod);
    } else if ((modifiers & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // The letter comes from the key code, since the event's text may already be a control
        // character: C is A + 2 and gives "c". Case is left to the Shift bit in mod.
        vterm_keyboard_unichar(vt, U'a' + static_cast<char32_t>(key - Qt::Key_A), mod);
    } else if (!text.isEmpty()) {
        for (const char32_t c : text.toUcs4()) {
            // Control characters go back to a printable character with Ctrl: 0x1D becomes 0x5D,
            // "]". DEL sends nothing, yet the key counts as used.
            if (c < 0x20)
                vterm_keyboard_unichar(vt, c + 0x40, VTermModifier(mod | VTERM_MOD_CTRL));
            else if (c != 0x7F)
                vterm_keyboard_unichar(vt, c, mod);
        }
    } else {
        return false;
    }
    return true;
}

void sendTypedText(TerminalScreen& screen, const QString& text)
{
    VTerm* vt = screen.vt();
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'\r':
        case U'\n':
            vterm_keyboard_key(vt, VTERM_KEY_ENTER, VTERM_MOD_NONE);
            break;
        case U'\t':
            vterm_keyboard_key(vt, VTERM_KEY_TAB, VTERM_MOD_NONE);
            break;
        case U'\b':
        case 0x7F:
            vterm_keyboard_key(vt, VTERM_KEY_BACKSPACE, VTERM_MOD_NONE);
            break;
        case 0x1B:
            vterm_keyboard_key(vt, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
            break;
        default:
            // Code 3 becomes Ctrl+C. The codes for Enter, Tab, Backspace and Escape were taken by
            // the cases above.
            if (c >= 1 && c <= 26)
                vterm_keyboard_unichar(vt, U'a' + c - 1, VTERM_MOD_CTRL);
            else if (c < 0x20)
                vterm_keyboard_unichar(vt, c + 0x40, VTERM_MOD_CTRL);
            else
                vterm_keyboard_unichar(vt, c, VTERM_MOD_NONE);
        }
    }
}

void sendPaste(TerminalScreen& screen, const QString& text)
{
    VTerm* vt = screen.vt();
    // libvterm emits the paste brackets, here and at the end, if the program has asked for
    // bracketed paste.
    vterm_keyboard_start_paste(vt);
    for (const char32_t c : text.toUcs4())
        vterm_keyboard_unichar(vt, c == U'\n' ? U'\r' : c, VTERM_MOD_NONE);
    vterm_keyboard_end_paste(vt);
}

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_AltGr
        || key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock
        || key == Qt::Key_NumLock;
}
