// Renders the program's message dialogs with its real messages to PNG files, each beside the
// platform's native QMessageBox showing the same text, and prints how their sizes compare.
// Usage: screenshots_dialogs [output folder]   (default: "screenshots" next to the executable)
#include "Rdialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextStream>

#include <cstdio>

namespace {

struct Sample {
    const char* file;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    QString text;
};

// The client area with a plain strip above it that shows the window title (grab() renders no frame).
QImage withTitle(QWidget* w) {
    const QPixmap client = w->grab();
    const int strip = w->fontMetrics().height() + 10;
    QImage img(client.width(), client.height() + strip, QImage::Format_ARGB32);
    img.fill(QColor(0xd8, 0xd8, 0xd8));
    QPainter p(&img);
    p.setFont(w->font());
    p.setPen(Qt::black);
    p.drawText(QRect(6, 0, client.width() - 12, strip), Qt::AlignVCenter | Qt::AlignLeft, w->windowTitle());
    p.drawPixmap(0, strip, client);
    return img;
}

QString sizeText(const QSize& s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(ApplicationTitle());
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
        return 1;
    }

    const Sample samples[] = {
        {"dialog_error",
         TMsgDlgType::mtError,
         {mbOK},
         QStringLiteral("Ошибка при подключении к БД!\rВозможно неверно указаны параметры БД или аутентификации...")},
        {"dialog_information", TMsgDlgType::mtInformation, {mbOK}, QStringLiteral("Установка успешно завершена!")},
        {"dialog_confirmation",
         TMsgDlgType::mtConfirmation,
         {mbYes, mbNo},
         QStringLiteral("Прервать процесс установки?")},
    };

    QTextStream out(stdout);
    out << "font: " << MessageDialogFont().toString() << ", average character "
        << sizeText(AverageCharSize(MessageDialogFont())) << "\n";
    out << "dialog                 ours: client  text     button  | native: client  text     button\n";
    for (const Sample& s : samples) {
        auto ours = CreateMessageBox(s.text, s.type, s.buttons);
        ours->show();
        QCoreApplication::processEvents();
        const QImage oursImg = withTitle(ours.get());

        QString nativeText = s.text;
        nativeText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        const QMessageBox::Icon icon = s.type == TMsgDlgType::mtError         ? QMessageBox::Critical
                                       : s.type == TMsgDlgType::mtInformation ? QMessageBox::Information
                                                                              : QMessageBox::Question;
        QMessageBox native(icon, MsgDlgTitle(s.type), nativeText,
                           s.buttons.contains(mbYes) ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
        native.setTextFormat(Qt::PlainText);
        native.show();
        QCoreApplication::processEvents();
        const QImage nativeImg = withTitle(&native);

        const QLabel* ourLabel = ours->findChild<QLabel*>(QStringLiteral("Message"));
        const QLabel* nativeLabel = native.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        const QPushButton* ourButton = ours->findChildren<QPushButton*>().value(0);
        const QAbstractButton* nativeButton = native.buttons().value(0);
        out << QString::fromLatin1(s.file).leftJustified(22) << " " << sizeText(ours->size()).leftJustified(8)
            << sizeText(ourLabel->size()).leftJustified(9) << sizeText(ourButton->size()).leftJustified(8) << "| "
            << sizeText(native.size()).leftJustified(8)
            << (nativeLabel ? sizeText(nativeLabel->size()) : QStringLiteral("?")).leftJustified(9)
            << sizeText(nativeButton ? nativeButton->size() : QSize()) << "\n";

        // Ours on the left, the native box on the right.
        const int gap = 24;
        QImage pair(oursImg.width() + gap + nativeImg.width(), std::max(oursImg.height(), nativeImg.height()),
                    QImage::Format_ARGB32);
        pair.fill(Qt::white);
        QPainter p(&pair);
        p.drawImage(0, 0, oursImg);
        p.drawImage(oursImg.width() + gap, 0, nativeImg);
        p.end();

        const QString base = outDir + QLatin1Char('/') + QString::fromLatin1(s.file);
        if (!oursImg.save(base + QStringLiteral(".png")) || !pair.save(base + QStringLiteral("_vs_native.png"))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(base));
            return 1;
        }
        out << "  wrote " << base << ".png and " << base << "_vs_native.png\n";
        native.hide();
        ours->hide();
    }
    return 0;
}
