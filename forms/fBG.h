// The background screen: a borderless navy window filling the screen behind the wizard, with the
// logo at the top left and the product's name in yellow at the bottom right. Half a second after it
// is shown it shows the wizard modally, once, and closes when the wizard has closed.
#pragma once

#include <QTimer>
#include <QWidget>

#include "ui_fBG.h"

class TfmMain;

class TfmBG : public QWidget, public Ui::TfmBG {
    Q_OBJECT
public:
    explicit TfmBG(QWidget* parent = nullptr);

    // The wizard that the start timer shows.
    TfmMain* fmMain = nullptr;
    QTimer* tmStart = nullptr;

public slots:
    void tmStartTimer();

protected:
    // Keeps the two lines at their distances from the bottom-right corner.
    void resizeEvent(QResizeEvent* event) override;
    // Starts the timer when the window is first shown, so that the wizard follows the background.
    // The desktop's task list leaves the background out and lists the wizard, titled with the
    // application title, in its place.
    void showEvent(QShowEvent* event) override;

private:
    void PlaceLabels();
    bool started_ = false;
};
