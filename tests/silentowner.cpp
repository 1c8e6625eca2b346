// An X11 client that takes the clipboard and never answers a request for it, for tests. It prints "ready" once it
// owns the clipboard and ends when its standard input closes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

int main()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "silentowner: no X server\n");
        return 1;
    }
    const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(connection, window, atom->atom, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    if (!owner || owner->owner != window) {
        std::fprintf(stderr, "silentowner: could not take the clipboard\n");
        return 1;
    }
    std::free(owner);
    std::free(atom);
    std::printf("ready\n");
    std::fflush(stdout);
    // Requests pile up unread: nobody ever answers them.
    char ignored[256];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) { }
    xcb_disconnect(connection);
    return 0;
}
