// A few requests to the X server for the code that deals with an X11 window manager itself (where
// windows appear, the task list), through the connection Qt has opened. Only where the program is
// built with libxcb.
#pragma once

#include <QtGui/qtguiglobal.h>

#if defined(VELM_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

namespace x11 {

// Qt's connection to the X server; nullptr when the program does not run on an X11 display.
xcb_connection_t* Connection();
// The atom of that name (XCB_ATOM_NONE when the server cannot make one).
xcb_atom_t Atom(xcb_connection_t* connection, const char* name);
// Whether the window's property, a list of atoms, holds the atom.
bool ListsAtom(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t atom);

}  // namespace x11
#endif
