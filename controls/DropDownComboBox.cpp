// A combo box with drop-down and close-up notifications.
#include "DropDownComboBox.h"

#include <QAbstractItemView>
#include <QEvent>

TDropDownComboBox::TDropDownComboBox(QWidget* parent)
    : QComboBox(parent)
{
}

void TDropDownComboBox::showPopup()
{
    emit dropDown();
    if (!m_filterInstalled) {
        // The list's window hides itself on a click outside without calling hidePopup(): watch it.
        view()->window()->installEventFilter(this);
        m_filterInstalled = true;
    }
    QComboBox::showPopup();
    m_open = view()->window()->isVisible();
}

void TDropDownComboBox::hidePopup()
{
    QComboBox::hidePopup();
    notifyClosed();
}

bool TDropDownComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && watched == view()->window()) notifyClosed();
    return QComboBox::eventFilter(watched, event);
}

void TDropDownComboBox::notifyClosed()
{
    if (!m_open) return;
    m_open = false;
    emit closeUp();
}
