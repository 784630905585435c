/*
 * Queries the X server over Qt's own connection; the atom and property queries each block until
 * the reply arrives and free it afterwards. Without xcb support this compiles to nothing.
 */
#include "X11.h"

#if defined(VELM_HAVE_XCB) && QT_CONFIG(xcb)
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace x11 {

xcb_connection_t* Connection() {
    // Other platforms may offer the interface too (offscreen does, without a connection).
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    // The 0 (only_if_exists) lets the server create an unknown name, so XCB_ATOM_NONE means the
    // request failed.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool ListsAtom(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t atom) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    // A property that is not set is answered with format 0 and no type, so it counts as an empty
    // list.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes hold 3 atoms.
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4 && !found; ++i) found = atoms[i] == atom;
    }
    std::free(reply);
    return found;
}

}  // namespace x11
#endif
