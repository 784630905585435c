// Runs the wizard program as setup does, on an X display with a window manager (placement_test.sh),
// and checks where its windows appear by the outer frames that the X server holds: the window
// manager's frame windows, title bar and borders included. The wizard's frame must be centred over
// the background screen, the new-database dialog's over the background screen (the program's main
// window) and so over the wizard, and the message dialog's over the screen, both for the question the
// wizard's Cancel asks and for the refusal the new-database dialog shows; each within a pixel, and
// each must have appeared there at once, its frame mapped where it stays rather than moved there
// after. Prints what it measured.
// Exit code: 0 all centred, 1 some window is not, 2 a window did not appear or was not framed.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "Rdialogs.h"
#include "fBG.h"
#include "fMain.h"
#include "fMakeBD.h"
#include "misc_fn.h"
#include "wizard_main.h"

namespace {

int failures = 0;

[[noreturn]] void GiveUp(const char* what) {
    std::printf("FAIL: %s\n", what);
    std::fflush(stdout);
    std::_Exit(2);
}

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) GiveUp("not on an X display");
    return connection;
}

// Where a top-level window is on the screen, as the X server has it.
struct Placement {
    QRect client;  // the window itself
    QRect outer;   // the frame window around it: the child of the root that holds it
    xcb_window_t frame = XCB_WINDOW_NONE;
    bool framed() const { return outer != client; }
    double centreX() const { return outer.x() + outer.width() / 2.0; }
    double centreY() const { return outer.y() + outer.height() / 2.0; }
};

QRect RootGeometry(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    QRect rect;
    if (g && t)
        rect = QRect(t->dst_x - g->border_width, t->dst_y - g->border_width, g->width + 2 * g->border_width,
                     g->height + 2 * g->border_width);
    std::free(g);
    std::free(t);
    return rect;
}

Placement PlacementOf(QWidget* window) {
    xcb_connection_t* c = Connection();
    const auto client = xcb_window_t(window->winId());
    xcb_window_t top = client, root = XCB_WINDOW_NONE;
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree) GiveUp("a window went away");
        root = tree->root;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE) break;
        top = parent;
    }
    return {RootGeometry(c, client, root), RootGeometry(c, top, root), top};
}

// The whole screen, the root window, as a placement without a frame.
Placement ScreenPlacement() {
    xcb_connection_t* c = Connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const QRect rect = RootGeometry(c, root, root);
    return {rect, rect, root};
}

// Where each window on the root (the window managers' frames among them) was when it was first
// mapped, read from the X server's events on a connection of the probe's own.
class FirstMaps {
public:
    FirstMaps() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) GiveUp("no connection of its own to the X display");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~FirstMaps() { xcb_disconnect(c_); }

    // The outer rectangle of the root's child `window` when it was first mapped (empty: not seen).
    QRect At(xcb_window_t window) {
        // A round trip: every event the server sent before its reply is then in the queue.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            switch (e->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto* n = reinterpret_cast<xcb_create_notify_event_t*>(e);
                if (n->parent == root_) now_[n->window] = Outer(n->x, n->y, n->width, n->height, n->border_width);
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto* n = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                now_[n->window] = Outer(n->x, n->y, n->width, n->height, n->border_width);
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* n = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!first_.count(n->window)) first_[n->window] = now_[n->window];
                break;
            }
            default: break;
            }
            std::free(e);
        }
        const auto found = first_.find(window);
        return found == first_.end() ? QRect() : found->second;
    }

private:
    static QRect Outer(int x, int y, int width, int height, int border) {
        return {x, y, width + 2 * border, height + 2 * border};
    }
    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::map<xcb_window_t, QRect> now_;
    std::map<xcb_window_t, QRect> first_;
};

FirstMaps* firstMaps = nullptr;

// Calls `then` once `ready` has said yes and the window it names has been framed and has kept its
// frame in place for a second; gives up after 30 seconds.
void WhenSettled(const char* what, std::function<QWidget*()> ready, std::function<void(QWidget*)> then) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    auto polls = std::make_shared<int>(0);
    auto still = std::make_shared<int>(0);
    auto last = std::make_shared<QRect>();
    QObject::connect(poll, &QTimer::timeout, [=] {
        if (++*polls > 600) GiveUp(what);
        QWidget* window = ready();
        if (!window || !window->isVisible()) return;
        const Placement p = PlacementOf(window);
        *still = p.framed() && p.outer == *last ? *still + 1 : 0;
        *last = p.outer;
        if (*still < 20) return;
        poll->stop();
        poll->deleteLater();
        then(window);
    });
    poll->start();
}

void Print(const char* name, const Placement& p) {
    std::printf("%-12s frame %4d,%-4d %4dx%-4d  window %4d,%-4d %4dx%-4d\n", name, p.outer.x(), p.outer.y(),
                p.outer.width(), p.outer.height(), p.client.x(), p.client.y(), p.client.width(), p.client.height());
}

// Checks that the frame of `window` is centred over the frame of `over`, within a pixel either way.
void CheckCentred(const char* window, const Placement& w, const char* over, const Placement& o) {
    const double dx = w.centreX() - o.centreX(), dy = w.centreY() - o.centreY();
    const bool centred = std::fabs(dx) <= 1.0 && std::fabs(dy) <= 1.0;
    std::printf("%s: %s over %s: centre off by %+.1f, %+.1f\n", centred ? "PASS" : "FAIL", window, over, dx, dy);
    if (!centred) ++failures;
    const QRect first = firstMaps->At(w.frame);
    if (first != w.outer) {
        std::printf("FAIL: %s first appeared with its frame at %d,%d %dx%d, and was moved after\n", window, first.x(),
                    first.y(), first.width(), first.height());
        ++failures;
    }
    // A frame without a title bar would pass on any arithmetic that leaves the title bar out.
    if (w.outer.height() - w.client.height() < 10) {
        std::printf("FAIL: %s has no title bar (frame %dx%d around %dx%d)\n", window, w.outer.width(), w.outer.height(),
                    w.client.width(), w.client.height());
        ++failures;
    }
}

TfmBG* Background() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* background = qobject_cast<TfmBG*>(top)) return background;
    return nullptr;
}

// A port on 127.0.0.1 that refuses connections: bound, never listened on, for as long as the probe
// runs. The new-database dialog's first question to that server fails at once, and the dialog stays.
int RefusingPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        GiveUp("no port for the server");
    return ntohs(a.sin_port);
}

// Waits for the message dialog that is about to appear, checks that its frame is centred over the
// screen and then presses its button `answer` ("OK", "No", ...).
void AnswerMessageDialog(const char* what, const char* answer) {
    WhenSettled(
        "a message dialog did not appear",
        [] { return qobject_cast<TMessageForm*>(QApplication::activeModalWidget()); },
        [what, answer](QWidget* message) {
            const Placement m = PlacementOf(message);
            Print("message", m);
            CheckCentred(what, m, "the screen", ScreenPlacement());
            auto* button = message->findChild<QPushButton*>(QString::fromLatin1(answer));
            if (!button) GiveUp("the message dialog has not the button expected");
            // From the event loop: the poll that called this is being deleted.
            QTimer::singleShot(0, button, &QPushButton::click);
        });
}

void OpenNewDatabaseDialog(QWidget* wizard) {
    WhenSettled(
        "the new-database dialog did not appear",
        [] { return qobject_cast<TfmMakeBD*>(QApplication::activeModalWidget()); },
        [wizard](QWidget* dialog) {
            const Placement d = PlacementOf(dialog);
            Print("new database", d);
            CheckCentred("the new-database dialog", d, "the background screen", PlacementOf(Background()));
            CheckCentred("the new-database dialog", d, "the wizard", PlacementOf(wizard));
            QTimer::singleShot(0, dialog, [dialog] {
                // "Создать" without a name: the dialog refuses it with a message and stays.
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("edName"));
                auto* make = dialog->findChild<QPushButton*>(QStringLiteral("btnMake"));
                if (!name || !make) GiveUp("the new-database dialog has not the controls expected");
                name->clear();
                AnswerMessageDialog("the new-database dialog's refusal", "OK");
                make->click();
                dialog->close();
            });
        });
    const QString server = QStringLiteral("127.0.0.1,%1").arg(RefusingPort());
    QString name;
    CreateNewDatabase(BuildConnectionString(server, QStringLiteral("master"), false, QStringLiteral("sa"),
                                            QStringLiteral("throwaway-1")),
                      name);
    wizard->close();
}

void Start() {
    firstMaps = new FirstMaps;
    WhenSettled(
        "the wizard did not appear over the background screen",
        []() -> QWidget* {
            auto* wizard = qobject_cast<TfmMain*>(QApplication::activeModalWidget());
            TfmBG* background = Background();
            if (!wizard || !background || !background->isVisible()) return nullptr;
            const Placement b = PlacementOf(background);
            return b.outer.size() == background->screen()->availableGeometry().size() ? wizard : nullptr;
        },
        [](QWidget* wizard) {
            const Placement b = PlacementOf(Background()), w = PlacementOf(wizard);
            Print("background", b);
            Print("wizard", w);
            CheckCentred("the wizard", w, "the background screen", b);
            QTimer::singleShot(0, wizard, [wizard] {
                // The wizard's Cancel asks whether to leave; "No" keeps the wizard open.
                auto* cancel = wizard->findChild<QPushButton*>(QStringLiteral("btnBreak"));
                if (!cancel) GiveUp("the wizard has no Cancel button");
                AnswerMessageDialog("the wizard's question", "No");
                cancel->click();
                if (!wizard->isVisible()) GiveUp("the wizard closed although the question was answered No");
                OpenNewDatabaseDialog(wizard);
            });
        });
}

}  // namespace

int main(int argc, char** argv) {
    qAddPreRoutine(Start);
    RunWizardProgram(argc, argv);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
