#pragma once

// Plain xcb, without Qt: orvane-clipboard uses it too.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

// The atom of a name on the X server; XCB_ATOM_NONE when the server did not answer.
inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}
