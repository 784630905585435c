// Renders the wizard's windows to PNG files: the background screen, each of the four pages, the
// server page with each list dropped down (the database list also with an entry chosen), the
// new-database dialog and the application icon.
// Usage: screenshots_forms [output folder]   (default: "screenshots" next to the executable)
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>

#include <cstdio>
#include <memory>

#include "Artwork.h"
#include "fBG.h"
#include "fMain.h"
#include "fMakeBD.h"
#include "wizard_main.h"

namespace {

bool Save(const QPixmap& pm, const QString& dir, const char* name) {
    const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (!pm.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A picture of the wizard with the combo's open list painted where it shows on the screen.
QPixmap WithOpenList(TfmMain& fm, TDropDownComboBox* combo) {
    combo->showPopup();
    QApplication::processEvents();
    QWidget* popup = combo->view()->window();
    QPixmap pm = fm.grab();
    const QPoint at = popup->mapToGlobal(QPoint(0, 0)) - fm.mapToGlobal(QPoint(0, 0));
    QPixmap list = popup->grab();
    // The list may reach below the wizard: widen the canvas to hold it.
    const QRect all = QRect(QPoint(0, 0), pm.size()).united(QRect(at, list.size()));
    QPixmap canvas(all.size());
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.drawPixmap(-all.topLeft(), pm);
    p.drawPixmap(at - all.topLeft(), list);
    p.end();
    combo->hidePopup();
    return canvas;
}

struct SampleRegistry : TServerRegistry {
    QStringList names{QStringLiteral("VELM-STANDIN"), QStringLiteral("SQL-MAIN"), QStringLiteral("SQL-MAIN\\REPORTS")};
    int GroupCount() override { return 1; }
    int ServerCount(int) override { return int(names.size()); }
    QString ServerName(int, int server) override { return names[server - 1]; }
};

}  // namespace

int main(int argc, char** argv) {
    TSetupApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Программа установки"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(out);
    bool ok = true;

    TfmBG bg;
    bg.resize(1024, 768);
    bg.show();
    bg.tmStart->stop();
    QApplication::processEvents();
    ok &= Save(bg.grab(), out, "forms_background");

    TfmMain fm;
    fm.ServerRegistryFactory = [] { return std::unique_ptr<TServerRegistry>(new SampleRegistry); };
    fm.show();
    QApplication::processEvents();
    ok &= Save(fm.grab(), out, "forms_page1_info");

    fm.btnNext->click();
    ok &= Save(fm.grab(), out, "forms_page2_server");
    ok &= Save(WithOpenList(fm, fm.cbNameServ), out, "forms_page2_server_list");
    // The database list as a server fills it (no server here: the names are set directly).
    fm.cbDataBase->addItems({QStringLiteral("<обновить список>"), QStringLiteral("<новая база данных>"),
                             QStringLiteral("master"), QStringLiteral("model"), QStringLiteral("msdb"),
                             QStringLiteral("tempdb"), QStringLiteral("VelmVUS2")});
    fm.cbDataBase->setCurrentIndex(-1);
    ok &= Save(WithOpenList(fm, fm.cbDataBase), out, "forms_page2_database_list");
    // Opened again with an entry chosen: the list stays where it was.
    fm.cbDataBase->setCurrentIndex(5);
    ok &= Save(WithOpenList(fm, fm.cbDataBase), out, "forms_page2_database_list_chosen");
    fm.cbDataBase->setCurrentIndex(6);
    fm.edPassword->setText(QStringLiteral("xxxxxxxx"));

    fm.btnNext->click();
    ok &= Save(fm.grab(), out, "forms_page3_summary");

    fm.btnNext->click();
    fm.tmGo->stop();  // no installation here: the page as it looks in the middle of a run
    fm.lbAct->setText(QStringLiteral("Наполнение базовых справочников: SPR_REGION"));
    fm.pbMain->setValue(1);
    fm.pbCur->setMaximum(20);
    fm.pbCur->setValue(7);
    ok &= Save(fm.grab(), out, "forms_page4_progress");
    fm.hide();

    TfmMakeBD dlg;
    dlg.show();
    QApplication::processEvents();
    ok &= Save(dlg.grab(), out, "forms_new_database");

    ok &= Save(VelmIconPixmap(), out, "forms_icon");
    return ok ? 0 : 1;
}
