/*
 * Claims the X11 clipboard with a small unmapped window and answers other programs' requests for
 * the text. serveSelection() takes ownership through own(), reports it and enters run(), which
 * passes events to handle(). A request goes through answer() to convert() and put(), which write
 * the data into a property of the requesting window before a notify event announces it. Data above
 * m_chunk bytes becomes an entry in m_transfers, moved on by continueTransfer() whenever the
 * requestor deletes the property. own() must come first, since the later steps need its window and
 * timestamp. m_done lets open transfers finish, while the deadline in m_clearAt cuts them off.
 */
#include "selectionserver.h"

#include "platform/desktop/xcbatom.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Serves one text on the clipboard as an X11 selection owner does (ICCCM), large texts in INCR steps.
class SelectionServer
{
public:
    SelectionServer(xcb_connection_t* connection, xcb_screen_t* screen, SelectionContent& content)
        : m_connection(connection)
        , m_screen(screen)
        , m_content(content)
    {
        m_clipboard = internAtom(connection, "CLIPBOARD");
        m_targets = internAtom(connection, "TARGETS");
        m_multiple = internAtom(connection, "MULTIPLE");
        m_timestamp = internAtom(connection, "TIMESTAMP");
        m_atomPair = internAtom(connection, "ATOM_PAIR");
        m_incr = internAtom(connection, "INCR");
        m_utf8 = internAtom(connection, "UTF8_STRING");
        m_text = internAtom(connection, "TEXT");
        m_textPlain = internAtom(connection, "text/plain");
        m_textPlainUtf8 = internAtom(connection, "text/plain;charset=utf-8");
        m_manager = internAtom(connection, "CLIPBOARD_MANAGER");
        m_saveTargets = internAtom(connection, "SAVE_TARGETS");
        m_secretHint = internAtom(connection, "x-kde-passwordManagerHint");
        m_ownProperty = internAtom(connection, "ORVANE_SELECTION");
        // As Qt does: pieces of at most 256 KiB, within the request size the server takes (in 4-byte units).
        m_chunk = std::min<size_t>(65536, xcb_get_maximum_request_length(connection)) * 4 - 100;
        // Zero or less sets no deadline, and run() then waits without a timeout. Otherwise the
        // time counts from construction, before own() has taken the clipboard.
        if (content.clearAfterMs > 0)
            m_clearAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(content.clearAfterMs);
    }

    bool clearPending() const { return m_clearAt.has_value(); }

    /** Takes the clipboard over; true once this process owns it. */
    bool own()
    {
        // The window is never shown. It exists to own the selection, to receive events and to
        // carry m_ownProperty, and its event mask is what makes the property change below come
        // back as an event.
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        // A property change tells the server's time, which the ownership and TIMESTAMP must carry.
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_ownProperty, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        // Requests are only buffered until a flush. Without this one the server would see no
        // property change and the wait below would not end.
        xcb_flush(m_connection);
        // The wait returns null when the connection breaks, which leaves m_time at
        // XCB_CURRENT_TIME and makes own() fail. Events of other kinds that arrive before the
        // stamp are dropped.
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
            const bool stamped = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (stamped)
                m_time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (stamped)
                break;
        }
        if (m_time == XCB_CURRENT_TIME)
            return false;
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, m_time);
        // Setting the owner brings no reply, and the server ignores it when the timestamp is older
        // than the last change of ownership. Asking who owns the clipboard now is what shows
        // whether it worked.
        xcb_get_selection_owner_reply_t* owner
            = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        const bool owned = owner && owner->owner == m_window;
        std::free(owner);
        return owned;
    }

    /**
     * Asks a running clipboard manager to save the text, as the freedesktop clipboard manager protocol says. False
     * when none runs.
     */
    bool askManager()
    {
        xcb_get_selection_owner_reply_t* owner
            = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_manager), nullptr);
        const bool running = owner && owner->owner != XCB_WINDOW_NONE;
        if (running) {
            // This only starts the saving. The manager fetches the text with ordinary selection
            // requests and reports with a SelectionNotify, so run() has to be serving for it to
            // succeed.
            xcb_convert_selection(m_connection, m_window, m_manager, m_saveTargets, m_ownProperty, m_time);
            xcb_flush(m_connection);
        }
        std::free(owner);
        return running;
    }

    /** Serves until a manager has saved the text or another program owns the clipboard. */
    void run()
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (;;) {
            // The queue is emptied before poll() is called, because xcb may have read events into
            // memory while waiting for a reply. The descriptor would not become readable for
            // those, and they would lie unanswered.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                handle(event);
                std::free(event);
                xcb_flush(m_connection);
                // A transfer already begun is finished even after the clipboard has gone to
                // another owner or a manager has the text.
                if (m_done && m_transfers.empty())
                    return;
            }
            if (xcb_connection_has_error(m_connection))
                return;
            int timeout = -1;
            // Rounding up keeps the text from being cleared early: 0.4 ms left becomes a wait of 1
            // ms, not 0. A wait beyond INT_MAX ms is cut to that, and the next turn of the loop
            // works out the rest.
            if (m_clearAt) {
                const auto left
                    = std::chrono::ceil<std::chrono::milliseconds>(*m_clearAt - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    clear();
                    if (m_done)
                        return;
                    continue;
                }
                timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
            }
            pollfd readable {fd, POLLIN, 0};
            // A timeout and an interrupted wait both lead back to the top of the loop, where
            // events and the deadline are looked at again.
            if (::poll(&readable, 1, timeout) < 0 && errno != EINTR)
                return;
        }
    }

private:
    // The text's time is up: it is wiped, and what is left is empty. A clipboard manager may keep that; without one
    // the clipboard is left to nobody, which brings back no older entry either.
    void clear()
    {
        // Without the reset, run() would find the deadline passed on each turn and clear again.
        m_clearAt.reset();
        // A transfer under way would go on reading the text.
        for (const Transfer& transfer : m_transfers) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(m_connection, transfer.requestor, XCB_CW_EVENT_MASK, &none);
        }
        // Transfers point into the strings emptied below, and their offsets would lie beyond the
        // new size, so they must go first. Their requestors get no closing empty piece.
        m_transfers.clear();
        for (std::string* text : {&m_content.utf8, &m_content.latin1}) {
            std::fill(text->begin(), text->end(), '\0');
            text->clear();
        }
        // A manager asked next then finds no password hint among the targets.
        m_content.secret = false;
        if (!askManager())
            m_done = true;
    }

    // One INCR transfer under way. data points to a string of m_content or to m_secret, not to a
    // copy, so that string must stay unchanged while the entry exists; offset counts the bytes
    // already sent.
    struct Transfer
    {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        const std::string* data;
        size_t offset;
    };

    void handle(xcb_generic_event_t* event)
    {
        // The top bit marks events sent by another client, as a SelectionNotify is, so it is
        // masked off before the kinds are compared.
        switch (event->response_type & 0x7f) {
        case 0: { // an error: a requestor went away in the middle of a transfer
            const uint32_t resource = reinterpret_cast<xcb_generic_error_t*>(event)->resource_id;
            // An entry left behind for a vanished window would keep m_transfers from becoming
            // empty, and run() would not end after m_done.
            std::erase_if(m_transfers, [resource](const Transfer& t) { return t.requestor == resource; });
            break;
        }
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            break;
        case XCB_SELECTION_CLEAR:
            if (reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection == m_clipboard)
                m_done = true;
            break;
        case XCB_SELECTION_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            // The manager has the text; a refusal (no property) leaves it to this process.
            if (notify->selection == m_manager && notify->property != XCB_ATOM_NONE)
                m_done = true;
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // Writing a piece also raises a property event, with the state for a new value. Only a
            // deletion means that the requestor has read the last piece and is ready for another.
            if (change->state == XCB_PROPERTY_DELETE)
                continueTransfer(change->window, change->atom);
            break;
        }
        default:
            break;
        }
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        // Older clients may name no property; ICCCM then has the owner use the target atom as the
        // property's name.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        bool converted = false;
        // A request stamped before this ownership began was meant for an earlier owner. With
        // m_time 5000, a request of time 4000 is refused, while 5000 or XCB_CURRENT_TIME is
        // served.
        if (request.selection == m_clipboard && (request.time == XCB_CURRENT_TIME || request.time >= m_time)) {
            converted = request.target == m_multiple ? convertMultiple(request.requestor, property)
                                                     : convert(request.requestor, request.target, property);
        }
        xcb_selection_notify_event_t notify {};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // None tells the requestor that the conversion was refused. The answer is sent in either
        // case, as the requestor waits for it.
        notify.property = converted ? property : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    // Writes one target into the property, or returns false and leaves it untouched. MULTIPLE is
    // not handled here, so a MULTIPLE nested in a pair is refused.
    bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property)
    {
        if (target == m_targets) {
            std::vector<xcb_atom_t> targets {m_targets,       m_multiple, m_timestamp,     m_utf8,
                                             m_textPlainUtf8, m_text,     XCB_ATOM_STRING, m_textPlain};
            if (m_content.secret)
                targets.push_back(m_secretHint);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(targets.size()), targets.data());
            return true;
        }
        if (target == m_timestamp) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                &m_time);
            return true;
        }
        // TEXT leaves the encoding to the owner, so the reply carries the type actually used,
        // UTF8_STRING. The other targets are answered under their own name.
        if (target == m_utf8 || target == m_textPlainUtf8 || target == m_text)
            return put(requestor, property, target == m_text ? m_utf8 : target, m_content.utf8);
        if (target == XCB_ATOM_STRING || target == m_textPlain)
            return put(requestor, property, target, m_content.latin1);
        if (target == m_secretHint && m_content.secret)
            return put(requestor, property, target, m_secret);
        return false;
    }

    // MULTIPLE: the property holds (target, property) pairs; a pair that cannot be converted gets None.
    bool convertMultiple(xcb_window_t requestor, xcb_atom_t property)
    {
        // The length is in 4-byte units, so up to 1024 atoms, or 512 pairs, are read. A property
        // that does not exist comes back with format 0 and is refused.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, requestor, property, m_atomPair, 0, 1024), nullptr);
        if (!reply || reply->format != 32) {
            std::free(reply);
            return false;
        }
        auto* pairs = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i + 1 < count; i += 2) {
            if (!convert(requestor, pairs[i], pairs[i + 1]))
                pairs[i + 1] = XCB_ATOM_NONE;
        }
        // The pairs were changed inside the reply's own memory, so they are written back before it
        // is freed. This tells the requestor which conversions failed.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_atomPair, 32,
                            static_cast<uint32_t>(count), pairs);
        std::free(reply);
        return true;
    }

    bool put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const std::string& data)
    {
        if (data.size() <= m_chunk) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                                static_cast<uint32_t>(data.size()), data.data());
            return true;
        }
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Deletions must be watched before the INCR property appears; a quick requestor could
        // otherwise delete it unnoticed, and the transfer would never start.
        xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, &events);
        const auto size = static_cast<uint32_t>(data.size());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_incr, 32, 1, &size);
        m_transfers.push_back({requestor, property, type, &data, 0});
        return true;
    }

    // The requestor deleted the property: the next piece, and an empty one at the end.
    void continueTransfer(xcb_window_t window, xcb_atom_t property)
    {
        const auto transfer = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer& t) {
            return t.requestor == window && t.property == property;
        });
        if (transfer == m_transfers.end())
            return;
        // With m_chunk at 262044, a text of 600000 bytes goes out as 262044, 262044 and 75912
        // bytes, then 0. The empty piece is what marks the end in INCR.
        const size_t piece = std::min(m_chunk, transfer->data->size() - transfer->offset);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, transfer->type, 8,
                            static_cast<uint32_t>(piece), transfer->data->data() + transfer->offset);
        transfer->offset += piece;
        if (piece == 0) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &none);
            m_transfers.erase(transfer);
        }
    }

    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen;
    // The caller's object, which must outlive the server; clear() empties the strings in it.
    SelectionContent& m_content;
    std::optional<std::chrono::steady_clock::time_point> m_clearAt;
    // A member, because put() takes a reference and a Transfer may keep its address.
    const std::string m_secret = "secret";
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_timestamp_t m_time = XCB_CURRENT_TIME;
    size_t m_chunk = 0;
    bool m_done = false;
    std::vector<Transfer> m_transfers;
    xcb_atom_t m_clipboard, m_targets, m_multiple, m_timestamp, m_atomPair, m_incr, m_utf8, m_text, m_textPlain,
        m_textPlainUtf8, m_manager, m_saveTargets, m_secretHint, m_ownProperty;
};

} // namespace

bool serveSelection(xcb_connection_t* connection, xcb_screen_t* screen, SelectionContent& content, void (*owned)())
{
    SelectionServer server(connection, screen, content);
    if (!server.own())
        return false;
    // Called before any request is answered; those that arrive meanwhile wait until run().
    owned();
    // A manager would keep the text beyond its time.
    if (!server.clearPending())
        server.askManager();
    server.run();
    return true;
}
