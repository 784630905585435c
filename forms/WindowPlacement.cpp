#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// The frame the platform draws around the window, as far as it is known (nothing before the
// window manager framed it).
QMargins FrameMargins(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// Watches a window's show and move events and centres it over the other window.
class Centring : public QObject {
public:
    Centring(QWidget* window, QWidget* over) : QObject(window), window_(window), over_(over) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        switch (event->type()) {
        case QEvent::Show:
            // Sent before the window is mapped: it appears where it belongs, but for its frame.
            pending_ = true;
            Place();
            break;
        case QEvent::Move:
        case QEvent::Paint:
        case QEvent::WindowActivate:
            // The frame is there by the time the window is first painted (it is mapped inside it);
            // placed again from the event loop, not from inside the event.
            if (pending_ && FrameMargins(window_) != used_)
                QMetaObject::invokeMethod(this, &Centring::PlaceAgain, Qt::QueuedConnection);
            break;
        case QEvent::Hide: pending_ = false; break;
        default: break;
        }
        return false;
    }

private:
    // The rectangle to centre over: the other window's outer frame, or the screen's work area.
    QRect Target() const {
        if (over_ && over_->isVisible()) return over_->frameGeometry();
        const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect();
    }

    void Place() {
        const QRect target = Target();
        if (target.isEmpty()) return;
        used_ = FrameMargins(window_);
        const QSize outer = window_->size().grownBy(used_);
        // Placed by its client area, inside the frame: move() would take the frame's size from what
        // the widget last heard of it, which may still be nothing.
        const QPoint frame(target.x() + (target.width() - outer.width()) / 2,
                           target.y() + (target.height() - outer.height()) / 2);
        window_->setGeometry(QRect(frame + QPoint(used_.left(), used_.top()), window_->size()));
        // Once the frame's size is known the placement is final.
        if (!used_.isNull()) pending_ = false;
    }

    void PlaceAgain() {
        if (pending_) Place();
    }

    QWidget* window_;
    QPointer<QWidget> over_;
    QMargins used_;
    bool pending_ = false;
};

}  // namespace

void CentreOverWhenShown(QWidget* window, QWidget* over) {
    if (window) new Centring(window, over);
}
