// A combo box with drop-down and close-up notifications.
#include "DropDownComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QProxyStyle>
#include <QScreen>

namespace {

// The application's style, except that a combo box's list is a plain list: some styles open the
// list of a box without an edit field over the box, shifted so that the selected entry covers it,
// and as high as all its entries. A plain list keeps to maxVisibleItems() and scrolls the selected
// entry into view.
class PlainListStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ComboBox_Popup) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

TDropDownComboBox::TDropDownComboBox(QWidget* parent) : QComboBox(parent) {
    // A style instance of its own (the proxy owns its base style), released with the box.
    auto* style = new PlainListStyle(QApplication::style()->name());
    style->setParent(this);
    setStyle(style);
}

void TDropDownComboBox::showPopup() {
    emit dropDown();
    if (!filterInstalled_) {
        // The list's window hides itself on a click outside without calling hidePopup(): watch it.
        view()->window()->installEventFilter(this);
        filterInstalled_ = true;
    }
    QComboBox::showPopup();
    open_ = view()->window()->isVisible();
}

void TDropDownComboBox::hidePopup() {
    QComboBox::hidePopup();
    notifyClosed();
}

bool TDropDownComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view()->window()) {
        // Shown: placed before the window reaches the screen.
        if (event->type() == QEvent::Show)
            PlaceList(view()->window());
        else if (event->type() == QEvent::Hide)
            notifyClosed();
    }
    return QComboBox::eventFilter(watched, event);
}

void TDropDownComboBox::PlaceList(QWidget* list) const {
    const QRect box(mapToGlobal(QPoint(0, 0)), size());
    const QRect screen = this->screen()->availableGeometry();
    QRect place(box.left(), box.bottom() + 1, box.width(), list->height());
    const int roomBelow = screen.bottom() - box.bottom();
    const int roomAbove = box.top() - screen.top();
    if (place.height() > roomBelow) {
        // Over the box when it fits there; otherwise on the roomier side, cut to fit.
        if (place.height() <= roomAbove) {
            place.moveBottom(box.top() - 1);
        } else if (roomBelow >= roomAbove) {
            place.setHeight(roomBelow);
        } else {
            place.setHeight(roomAbove);
            place.moveBottom(box.top() - 1);
        }
    }
    if (place.right() > screen.right()) place.moveRight(screen.right());
    if (place.left() < screen.left()) place.moveLeft(screen.left());
    list->setGeometry(place);
}

void TDropDownComboBox::notifyClosed() {
    if (!open_) return;
    open_ = false;
    emit closeUp();
}
