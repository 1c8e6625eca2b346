// A minimal X11 clipboard manager for tests, as the freedesktop clipboard manager protocol describes one: it
// owns CLIPBOARD_MANAGER; asked for SAVE_TARGETS by a clipboard owner that is about to leave, it reads the
// clipboard's TARGETS and UTF8_STRING, takes the clipboard over and serves the saved text. It prints
// "ready" once it runs and "saved BYTES secret=0|1" after each hand-over, on standard output.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* g_connection;
xcb_window_t g_window;

// Waits for the server's answer; the atom is created if it does not exist yet, and a failed
// request gives XCB_ATOM_NONE.
xcb_atom_t intern(const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        g_connection, xcb_intern_atom(g_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Reads a property of this program's window and deletes it in the same request. The limit counts
// 32-bit units, so 1 << 20 is 4 MiB. A failed request gives an empty string.
std::string takeProperty(xcb_atom_t property)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        g_connection, xcb_get_property(g_connection, 1, g_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
        nullptr);
    std::string value;
    if (reply)
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

// Answers a selection request. The property names where the data was put; XCB_ATOM_NONE tells the
// requestor it was refused.
void notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
{
    xcb_selection_notify_event_t event {};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    xcb_send_event(g_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
}

} // namespace

// Runs one hand-over at a time as a chain of events: SAVE_TARGETS arrives, TARGETS is asked of the
// clipboard's owner, then UTF8_STRING, then the clipboard is taken over and the waiting client is
// answered.
int main()
{
    int screenNumber = 0;
    g_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(g_connection))
        return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(g_connection));
    // Steps to the screen the display name selects; the window goes under that screen's root.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    g_window = xcb_generate_id(g_connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(g_connection, XCB_COPY_FROM_PARENT, g_window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t clipboard = intern("CLIPBOARD");
    const xcb_atom_t manager = intern("CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = intern("SAVE_TARGETS");
    const xcb_atom_t targets = intern("TARGETS");
    const xcb_atom_t utf8 = intern("UTF8_STRING");
    const xcb_atom_t hint = intern("x-kde-passwordManagerHint");
    const xcb_atom_t saved = intern("MANAGER_SAVED");

    xcb_set_selection_owner(g_connection, g_window, manager, XCB_CURRENT_TIME);
    // xcb buffers requests, so the claim is sent before "ready" is printed.
    xcb_flush(g_connection);
    std::printf("ready\n");
    // Output to a pipe is buffered, and a reader waiting for the line would not see it without
    // this.
    std::fflush(stdout);

    std::string text;
    bool owning = false;
    bool secret = false;
    // The request being served, kept over several events because its answer comes only at the end.
    xcb_selection_request_event_t saving {};
    bool savingNow = false;
    while (xcb_generic_event_t* event = xcb_wait_for_event(g_connection)) {
        // The top bit marks events sent by another client, as selection answers are; it is masked
        // off to get the type.
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: {
            // Copied, because the event is freed at the end of each round while the request may be
            // needed later.
            const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
            if (request.selection == manager && request.target == saveTargets && !savingNow) {
                saving = request;
                savingNow = true;
                xcb_convert_selection(g_connection, g_window, clipboard, targets, saved, request.time);
            } else if (request.selection == clipboard && owning && request.target == targets) {
                const xcb_atom_t offered[] = {targets, utf8};
                // The data must be in the requestor's property before the notification, which
                // tells it to read.
                xcb_change_property(g_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                    XCB_ATOM_ATOM, 32, 2, offered);
                notify(request, request.property);
            } else if (request.selection == clipboard && owning && request.target == utf8) {
                xcb_change_property(g_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8, 8,
                                    static_cast<uint32_t>(text.size()), text.data());
                notify(request, request.property);
            } else {
                // Unknown targets, and a second SAVE_TARGETS during a hand-over, are refused so
                // that the requestor is not left waiting.
                notify(request, XCB_ATOM_NONE);
            }
            break;
        }
        case XCB_SELECTION_NOTIFY: {
            const auto* answer = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            if (!savingNow || answer->selection != clipboard)
                break;
            if (answer->target == targets) {
                // An owner that refuses TARGETS counts as offering none; its text is still asked
                // for.
                const std::string list = answer->property == XCB_ATOM_NONE ? std::string() : takeProperty(saved);
                // Atoms are four bytes each, so a 12-byte list holds three.
                std::vector<xcb_atom_t> atoms(list.size() / 4);
                std::memcpy(atoms.data(), list.data(), atoms.size() * 4);
                // The hint does not stop the saving; it is only reported in the printed line.
                secret = std::find(atoms.begin(), atoms.end(), hint) != atoms.end();
                xcb_convert_selection(g_connection, g_window, clipboard, utf8, saved, saving.time);
            } else if (answer->target == utf8) {
                savingNow = false;
                if (answer->property == XCB_ATOM_NONE) {
                    // Refuses the stored SAVE_TARGETS request, not the event at hand, so the
                    // leaving client hears of the failure.
                    notify(saving, XCB_ATOM_NONE);
                    break;
                }
                text = takeProperty(saved);
                // The text is stored before the clipboard is claimed, and the client is told last,
                // since it may exit as soon as it hears.
                xcb_set_selection_owner(g_connection, g_window, clipboard, XCB_CURRENT_TIME);
                owning = true;
                notify(saving, saving.property);
                // Counts bytes, not characters: "hello" without the hint prints "saved 5
                // secret=0".
                std::printf("saved %zu secret=%d\n", text.size(), secret ? 1 : 0);
                std::fflush(stdout);
            }
            break;
        }
        case XCB_SELECTION_CLEAR:
            // Another client has taken the clipboard, so its requests are no longer answered from
            // the saved text.
            if (reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection == clipboard)
                owning = false;
            break;
        default:
            break;
        }
        std::free(event);
        // Waiting for an event does not send buffered requests, so each round's answers are sent
        // here.
        xcb_flush(g_connection);
    }
    return 0;
}
