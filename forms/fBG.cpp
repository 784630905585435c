#include "fBG.h"

#include "Artwork.h"
#include "FormFonts.h"
#include "TaskList.h"
#include "WindowPlacement.h"
#include "fMain.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>

TfmBG::TfmBG(QWidget* parent) : QWidget(parent) {
    InstallFontSubstitutions();
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowIcon(VelmIcon());
    // Maximized fills the work area; without a window manager to maximize it, take that size at once.
    if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());

    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 128));
    setPalette(pal);
    setAutoFillBackground(true);

    Image1->setPixmap(VelmLogo());
    Image1->setFixedSize(113, 80);

    const QColor yellow(255, 255, 0);
    for (QLabel* label : {Label1, Label2}) {
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, yellow);
        label->setPalette(lp);
    }
    QFont f1 = SerifDisplayFont();
    f1.setPixelSize(37);
    Label1->setFont(f1);
    QFont f2 = SerifDisplayFont();
    f2.setPixelSize(24);
    Label2->setFont(f2);
    Label1->adjustSize();
    Label2->adjustSize();
    PlaceLabels();

    tmStart = new QTimer(this);
    tmStart->setObjectName(QStringLiteral("tmStart"));
    tmStart->setInterval(500);
    connect(tmStart, &QTimer::timeout, this, &TfmBG::tmStartTimer);
}

void TfmBG::PlaceLabels() {
    Label1->move(width() - 11 - Label1->width(), height() - 49 - Label1->height());
    Label2->move(width() - 8 - Label2->width(), height() - 20 - Label2->height());
}

void TfmBG::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceLabels();
}

void TfmBG::showEvent(QShowEvent* event) {
    if (!started_) LeaveOutOfTaskList(this);
    QWidget::showEvent(event);
    if (!started_) {
        started_ = true;
        tmStart->start();
    }
}

void TfmBG::tmStartTimer() {
    tmStart->stop();
    if (fmMain) {
        CentreOverWhenShown(fmMain, this);
        fmMain->exec();
    }
    close();
}
