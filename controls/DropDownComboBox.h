// A combo box that tells when its list drops down and when it closes up again, so that a form can
// refill the list just before it is shown. Its list opens as a drop-down list does on Windows: right
// under the box and as wide as it, over the box only when the screen has no room below, at the same
// place whichever entry is selected, and at most maxVisibleItems() rows high (8 unless set).
#pragma once

#include <QComboBox>

class TDropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDropDownComboBox(QWidget* parent = nullptr);

    // Emits dropDown(), then opens the list (handlers may change the items first).
    void showPopup() override;
    void hidePopup() override;

signals:
    void dropDown();
    // Once per opened list, however it closed (choice, Escape, click outside).
    void closeUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void notifyClosed();
    // Moves the list's window, about to be shown with the height the combo box gave it, to its place.
    void PlaceList(QWidget* list) const;
    bool open_ = false;
    bool filterInstalled_ = false;
};
