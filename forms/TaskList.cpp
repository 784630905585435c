#include "TaskList.h"

#include "X11.h"

#include <QWidget>

#if defined(VELM_HAVE_XCB) && QT_CONFIG(xcb)

void LeaveOutOfTaskList(QWidget* window) {
    xcb_connection_t* connection = x11::Connection();
    if (!window || !connection) return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t property = x11::Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = x11::Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (property == XCB_ATOM_NONE || skip == XCB_ATOM_NONE || x11::ListsAtom(connection, id, property, skip)) return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, property, XCB_ATOM_ATOM, 32, 1, &skip);
    xcb_flush(connection);
}

#else

void LeaveOutOfTaskList(QWidget*) {}

#endif
