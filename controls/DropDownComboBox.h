// A combo box that tells when its list drops down and when it closes up again, so that a form can
// refill the list just before it is shown.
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
    bool m_open = false;
    bool m_filterInstalled = false;
};
