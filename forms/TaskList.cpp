#include "TaskList.h"

#include <QGuiApplication>
#include <QWidget>

#if defined(VELM_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Whether the window's _NET_WM_STATE already lists the state.
bool HasState(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t state) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    bool found = false;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4 && !found; ++i) found = atoms[i] == state;
    }
    std::free(reply);
    return found;
}

}  // namespace

void LeaveOutOfTaskList(QWidget* window) {
    // Other platforms may offer the interface too (offscreen does, without a connection).
    if (!qGuiApp || !window || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t property = Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (property == XCB_ATOM_NONE || skip == XCB_ATOM_NONE || HasState(connection, id, property, skip)) return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, property, XCB_ATOM_ATOM, 32, 1, &skip);
    xcb_flush(connection);
}

#else

void LeaveOutOfTaskList(QWidget*) {}

#endif
