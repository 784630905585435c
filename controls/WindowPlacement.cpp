#include "WindowPlacement.h"

#include "X11.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The frame the platform draws around the window, as far as it is known (nothing before the
// window manager framed it).
QMargins FrameMargins(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

#if defined(VELM_HAVE_XCB) && QT_CONFIG(xcb)

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom) once the window manager has set it.
bool ReadFrameExtents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents, QMargins& margins) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    const bool found = reply && reply->format == 32 && reply->type == XCB_ATOM_CARDINAL && reply->value_len == 4;
    if (found) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        margins = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    std::free(reply);
    return found;
}

// Asks the X11 window manager what frame it will put around the window, which is not mapped yet
// (_NET_REQUEST_FRAME_EXTENTS), and waits a tenth of a second at most for the answer. Nothing when
// the platform is not X11, or the window manager does not offer this or does not answer in time.
QMargins AskFrameMargins(QWidget* window) {
    xcb_connection_t* c = x11::Connection();
    if (!c) return {};
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t request = x11::Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = x11::Atom(c, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        !x11::ListsAtom(c, root, x11::Atom(c, "_NET_SUPPORTED"), request))
        return {};
    xcb_delete_property(c, id, extents);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    QMargins margins;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!ReadFrameExtents(c, id, extents, margins) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return margins;
}

#else

QMargins AskFrameMargins(QWidget*) { return {}; }

#endif

// What a window is centred over: another window's outer frame (the screen's work area while that
// window is hidden), or a whole screen, which the frame is kept inside at the top and the left.
struct CentreTarget {
    QPointer<QWidget> over;
    QPointer<QScreen> screen;
    bool wholeScreen = false;
};

// Watches a window's show and move events and centres it over its target.
class Centring : public QObject {
public:
    Centring(QWidget* window, const CentreTarget& target) : QObject(window), window_(window), target_(target) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        switch (event->type()) {
        case QEvent::Show:
            // Sent before the window is mapped: placed by the frame the window manager says it will
            // add, or at first without a frame.
            pending_ = true;
            expected_ = AskFrameMargins(window_);
            Place();
            break;
        case QEvent::Move:
        case QEvent::Paint:
        case QEvent::WindowActivate: {
            // The frame is there by the time the window is first painted (it is mapped inside it).
            // When it is not the one the window was placed by, the window is placed again, from the
            // event loop rather than from inside the event; when it is, the placement is final.
            const QMargins frame = FrameMargins(window_);
            if (!pending_ || frame.isNull()) break;
            if (frame != used_)
                QMetaObject::invokeMethod(this, &Centring::PlaceAgain, Qt::QueuedConnection);
            else if (window_->windowHandle() && window_->windowHandle()->isExposed())
                pending_ = false;
            break;
        }
        case QEvent::Hide: pending_ = false; break;
        default: break;
        }
        return false;
    }

private:
    // The rectangle to centre over: the other window's outer frame, or the screen's work area, or
    // the whole screen.
    QRect Target() const {
        if (!target_.wholeScreen && target_.over && target_.over->isVisible()) return target_.over->frameGeometry();
        const QScreen* screen = target_.screen      ? target_.screen.data()
                                : window_->screen() ? window_->screen()
                                                    : QGuiApplication::primaryScreen();
        if (!screen) return {};
        return target_.wholeScreen ? screen->geometry() : screen->availableGeometry();
    }

    void Place() {
        const QRect target = Target();
        if (target.isEmpty()) return;
        used_ = FrameMargins(window_);
        if (used_.isNull()) used_ = expected_;
        const QSize outer = window_->size().grownBy(used_);
        QPoint frame(target.x() + (target.width() - outer.width()) / 2,
                     target.y() + (target.height() - outer.height()) / 2);
        if (target_.wholeScreen) frame = QPoint(std::max(frame.x(), target.x()), std::max(frame.y(), target.y()));
        // Placed by its client area, inside the frame: move() would take the frame's size from what
        // the widget last heard of it, which may still be nothing.
        window_->setGeometry(QRect(frame + QPoint(used_.left(), used_.top()), window_->size()));
    }

    void PlaceAgain() {
        if (pending_) Place();
    }

    QWidget* window_;
    CentreTarget target_;
    QMargins expected_;
    QMargins used_;
    bool pending_ = false;
};

}  // namespace

void CentreOverWhenShown(QWidget* window, QWidget* over) {
    if (window) new Centring(window, {over, nullptr, false});
}

void CentreOnScreenWhenShown(QWidget* window, QScreen* screen) {
    if (window) new Centring(window, {nullptr, screen, true});
}
