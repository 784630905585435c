// The wizard's frame and navigation: pages, the checks of the server page, the summary, Back,
// Cancel in both phases, the close box, the keyboard guard, and start-up over the background screen.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "fBG.h"
#include "fMain.h"
#include "modal_helper.h"

namespace {

const QString kRefresh = QStringLiteral("<обновить список>");
const QString kNewDb = QStringLiteral("<новая база данных>");

// Shows the wizard as a user first sees it and waits until it can take keys.
void ShowWizard(TfmMain& fm) {
    fm.show();
    QVERIFY(QTest::qWaitForWindowActive(&fm));
}

// Positions in the database list: nothing selected, the two fixed entries, then the databases.
constexpr int kNoSelection = -1;
constexpr int kRefreshEntry = 0;
constexpr int kNewDatabaseEntry = 1;
constexpr int kFirstDatabase = 2;

// The wizard's pages before the run, in their order, and the run's page.
constexpr int kInformationPage = 0;
constexpr int kServerPage = 1;
constexpr int kSummaryPage = 2;
constexpr int kRunPage = 3;

// Fills the database list as a successful drop-down would, without a server.
void FillDatabaseList(TfmMain& fm, const QStringList& names) {
    fm.cbDataBase->clear();
    fm.cbDataBase->addItems(QStringList{kRefresh, kNewDb} + names);
    fm.cbDataBase->setCurrentIndex(kNoSelection);
}

// Fills the database list with the one database "master" and selects it.
void SelectMaster(TfmMain& fm) {
    FillDatabaseList(fm, {QStringLiteral("master")});
    fm.cbDataBase->setCurrentIndex(kFirstDatabase);
}

// With "master" selected, moves on with Next to the given page.
void GoToPage(TfmMain& fm, int page) {
    SelectMaster(fm);
    for (int i = 0; i < page; ++i) fm.btnNext->click();
}

// The rows of a "page" column: each page before the run.
void PagesBeforeTheRun() {
    QTest::addColumn<int>("page");
    QTest::newRow("information") << kInformationPage;
    QTest::newRow("server") << kServerPage;
    QTest::newRow("summary") << kSummaryPage;
}

// A registry of one group holding the given names.
struct NamesRegistry : TServerRegistry {
    QStringList names;
    int GroupCount() override { return 1; }
    int ServerCount(int) override { return int(names.size()); }
    QString ServerName(int, int server) override { return names[server - 1]; }
};

QStringList Numbered(const QString& stem, int count) {
    QStringList names;
    for (int i = 1; i <= count; ++i) names << stem + QString::number(i);
    return names;
}

// Where the combo's list shows on the screen when it is opened, and how many whole rows it shows.
struct OpenList {
    QRect geometry;
    int rows = 0;
};
OpenList Open(TDropDownComboBox* combo) {
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    OpenList list{view->window()->geometry(), view->viewport()->height() / view->sizeHintForRow(0)};
    combo->hidePopup();
    return list;
}

QStringList MemoLines(const TfmMain& fm) { return fm.mmParams->toPlainText().split(QLatin1Char('\n')); }

}  // namespace

class TestWizard : public QObject {
    Q_OBJECT
private slots:
    // Each test builds its own windows; none may outlive it.
    void cleanup() { QCOMPARE(QApplication::topLevelWidgets(), QWidgetList()); }

    void firstDisplay() {
        TfmMain fm;
        ShowWizard(fm);
        QCOMPARE(fm.windowTitle(), QStringLiteral("Программа установки"));
        QCOMPARE(fm.size(), QSize(519, 324));
        QVERIFY(!(fm.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(fm.PC->currentWidget(), fm.tshInfo);
        QVERIFY(!fm.btnPrev->isEnabled());
        QCOMPARE(fm.btnNext->text(), QStringLiteral("Далее >>"));
        QCOMPARE(QApplication::focusWidget(), fm.btnNext);
        QCOMPARE(fm.cbNameServ->currentText(), QStringLiteral("(local)"));
        QCOMPARE(fm.cbNameServ->count(), 0);
        QCOMPARE(fm.cbDataBase->currentIndex(), -1);
        QVERIFY(fm.rbUSerSQL->isChecked());
        QCOMPARE(fm.edUserName->text(), QStringLiteral("sa"));
        QCOMPARE(fm.edPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(fm.edPassword->maxLength(), 50);
        fm.edPassword->setText(QStringLiteral("pw3"));
        QCOMPARE(fm.edPassword->displayText(), QStringLiteral("***"));
        fm.edPassword->clear();
        QVERIFY(!fm.tmGo->isActive());
        QVERIFY(!fm.AbortRequested);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(fm.PC->currentWidget(), fm.tshServer);
        QVERIFY(fm.btnPrev->isEnabled());
    }

    void pageTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        const QString q = QStringLiteral("\"");
        // clang-format off
        QTest::newRow("Label1") << "Label1" << "Вельмира (версия 3.73)";
        QTest::newRow("Label2") << "Label2" << "(программа установки серверной части)";
        QTest::newRow("Label3") << "Label3"
            << "    Вас приветствует программа установки серверной части " + q + "Вельмира" + q +
                   ". Следуя подсказкам мастера установки вы можете корректно установить и настроить "
                   "компоненты серверной части приложения.";
        QTest::newRow("Label5") << "Label5" << "Для начала процесса установки нажмите кнопку " + q + "Далее" + q + ".";
        QTest::newRow("Label12") << "Label12" << "Настройка параметров подключения.";
        QTest::newRow("Label6") << "Label6" << "Выберите MS-SQL сервер из списка или введите его имя:";
        QTest::newRow("Label7") << "Label7" << "Введите параметры аутентификации для выбранного MS-SQL сервера:";
        QTest::newRow("rbUserNT") << "rbUserNT" << "использовать пользователя Windows NT";
        QTest::newRow("rbUSerSQL") << "rbUSerSQL" << "использовать следующие данные";
        QTest::newRow("Label8") << "Label8" << "Имя пользователя:";
        QTest::newRow("Label9") << "Label9" << "Пароль:";
        QTest::newRow("Label10") << "Label10" << "Выберите базу данных на сервере:";
        QTest::newRow("btnChkConnect") << "btnChkConnect" << "Проверить подключение";
        QTest::newRow("Label23") << "Label23"
            << "    Настройка параметров установки завершена. Для начала процесса установки нажмите кнопку " + q +
                   "Готово" + q + ".";
        QTest::newRow("Label24") << "Label24" << "Процесс установки:";
        QTest::newRow("btnPrev") << "btnPrev" << "<< Назад";
        QTest::newRow("btnBreak") << "btnBreak" << "Прервать";
        // clang-format on
    }

    // Every text of the pages, and each shown whole (labels that size themselves are wide enough).
    void pageTexts() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        TfmMain fm;
        QWidget* w = fm.findChild<QWidget*>(name);
        QVERIFY(w);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            QCOMPARE(label->text(), text);
            if (!label->wordWrap()) QVERIFY(label->width() >= label->sizeHint().width());
        } else {
            QCOMPARE(qobject_cast<QAbstractButton*>(w)->text(), text);
        }
    }

    // The page container sits 22 pixels above the client area with its tab row out of view; the
    // pages begin under that row, so the headings stand at the top of the page area, clear of the
    // window's top edge, and the screenshot shows them there.
    void headingsPlace_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QPoint>("topLeft");  // in the wizard's client area; -1: right-aligned
        QTest::addColumn<int>("right");
        QTest::newRow("information page") << kInformationPage << "Label1" << QPoint(-1, 5) << 501;
        QTest::newRow("server page") << kServerPage << "Label12" << QPoint(276, 5) << -1;
    }

    void headingsPlace() {
        QFETCH(int, page);
        QFETCH(QString, heading);
        QFETCH(QPoint, topLeft);
        QFETCH(int, right);
        TfmMain fm;
        ShowWizard(fm);
        QCOMPARE(fm.PC->geometry(), QRect(144, -22, 365, 305));
        if (page == 1) fm.btnNext->click();
        QWidget* sheet = fm.PC->currentWidget();
        QCOMPARE(QRect(sheet->mapTo(&fm, QPoint(0, 0)), sheet->size()), QRect(148, 5, 357, 274));
        auto* label = fm.findChild<QLabel*>(heading);
        QVERIFY(label);
        const QRect placed(label->mapTo(&fm, QPoint(0, 0)), label->size());
        QCOMPARE(placed.top(), topLeft.y());
        if (topLeft.x() >= 0) QCOMPARE(placed.left(), topLeft.x());
        if (right >= 0) QCOMPARE(placed.right() + 1, right);

        // The heading's letters lie within its place, and nothing of the page is drawn above it.
        const QImage shot = fm.grab().toImage();
        const auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 96; };
        int firstInk = -1;
        for (int y = 0; y < placed.bottom() && firstInk < 0; ++y)
            for (int x = fm.PC->x(); x < fm.width() && firstInk < 0; ++x)
                if (dark(x, y)) firstInk = y;
        QVERIFY2(firstInk >= placed.top(), qPrintable(QStringLiteral("ink in row %1").arg(firstInk)));
        bool inkInHeading = false;
        for (int y = placed.top(); y <= placed.bottom(); ++y)
            for (int x = placed.left(); x <= placed.right(); ++x) inkInHeading = inkInHeading || dark(x, y);
        QVERIFY(inkInHeading);
    }

    void detailSwitch_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("on");
        QTest::newRow("as written") << QStringList{"setup", "/ShowExceptionInfo"} << true;
        QTest::newRow("lower case") << QStringList{"setup", "/showexceptioninfo"} << true;
        QTest::newRow("upper case, further arguments") << QStringList{"setup", "/SHOWEXCEPTIONINFO", "x"} << true;
        QTest::newRow("no argument") << QStringList{"setup"} << false;
        QTest::newRow("second argument only") << QStringList{"setup", "x", "/ShowExceptionInfo"} << false;
        QTest::newRow("without the slash") << QStringList{"setup", "ShowExceptionInfo"} << false;
        QTest::newRow("longer") << QStringList{"setup", "/ShowExceptionInfo2"} << false;
        QTest::newRow("long s, which Unicode case folding makes an s")
            << QStringList{"setup", "/\u017FhowExceptionInfo"} << false;
    }

    void detailSwitch() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, on);
        QCOMPARE(IsDetailSwitch(arguments), on);
    }

    // The Tab key goes through the page's controls, then Next, Back and Cancel.
    void tabOrder() {
        TfmMain fm;
        ShowWizard(fm);
        fm.btnNext->click();
        fm.cbNameServ->setFocus();
        QStringList visited;
        for (int i = 0; i < 10; ++i) {
            visited << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The radio pair takes the focus once, on its selected option.
        QCOMPARE(visited[1], QStringLiteral("rbUSerSQL"));
        visited.removeAt(1);
        QCOMPARE(visited.mid(0, 9), (QStringList{"cbNameServ", "edUserName", "edPassword", "cbDataBase",
                                                 "btnChkConnect", "btnNext", "btnPrev", "btnBreak", "cbNameServ"}));
    }

    // Both lists of the server page open right below their box, as wide as the box, at the same
    // place whichever entry is selected, at most 8 rows high; above the box only when the screen
    // has no room below it.
    void dropDownListPlace_data() {
        QTest::addColumn<QString>("combo");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("nearScreenBottom");
        for (const char* combo : {"cbNameServ", "cbDataBase"}) {
            for (int entries : {3, 12}) {
                QTest::addRow("%s, %d entries", combo, entries) << QString::fromLatin1(combo) << entries << false;
                QTest::addRow("%s, %d entries, near the screen's bottom", combo, entries)
                    << QString::fromLatin1(combo) << entries << true;
            }
        }
    }

    void dropDownListPlace() {
        QFETCH(QString, combo);
        QFETCH(int, entries);
        QFETCH(bool, nearScreenBottom);
        TfmMain fm;
        fm.ServerRegistryFactory = [entries] {
            auto registry = std::make_unique<NamesRegistry>();
            registry->names = Numbered(QStringLiteral("SRV-"), entries);
            return std::unique_ptr<TServerRegistry>(std::move(registry));
        };
        ShowWizard(fm);
        fm.btnNext->click();
        auto* box = fm.findChild<TDropDownComboBox*>(combo);
        QVERIFY(box);
        if (box == fm.cbDataBase)
            FillDatabaseList(fm, Numbered(QStringLiteral("db"), entries - 2));
        else
            Open(box);  // fills the server list
        QCOMPARE(box->count(), entries);

        const QRect screen = fm.screen()->availableGeometry();
        if (nearScreenBottom) {
            const int boxBottom = box->mapTo(&fm, QPoint(0, box->height())).y();
            fm.move(fm.x(), screen.bottom() - (fm.geometry().y() - fm.y()) - boxBottom - 20);
        }
        const QRect onScreen(box->mapToGlobal(QPoint(0, 0)), box->size());
        QVERIFY(screen.contains(onScreen));

        const OpenList first = Open(box);
        QCOMPARE(first.rows, qMin(entries, 8));
        QCOMPARE(first.geometry.left(), onScreen.left());
        QCOMPARE(first.geometry.width(), onScreen.width());
        if (nearScreenBottom)
            QCOMPARE(first.geometry.bottom(), onScreen.top() - 1);
        else
            QCOMPARE(first.geometry.top(), onScreen.bottom() + 1);
        QVERIFY(screen.contains(first.geometry));
        for (int selected : {0, 1, entries / 2, entries - 1}) {
            box->setCurrentIndex(selected);
            const OpenList again = Open(box);
            QCOMPARE(again.geometry, first.geometry);
            QCOMPARE(again.rows, first.rows);
        }
    }

    // Tab and Shift+Tab enter the authentication switch on the selected option, never on the other
    // one, so that Space there changes nothing; the arrow keys move the selection.
    void authenticationSwitchByKeyboard_data() {
        QTest::addColumn<bool>("windowsAccount");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<QString>("lands");
        QTest::newRow("SQL login, Tab from the server box") << false << "cbNameServ" << false << "rbUSerSQL";
        QTest::newRow("SQL login, Shift+Tab from the user name") << false << "edUserName" << true << "rbUSerSQL";
        QTest::newRow("Windows account, Tab from the server box") << true << "cbNameServ" << false << "rbUserNT";
        QTest::newRow("Windows account, Shift+Tab from the database list")
            << true << "cbDataBase" << true << "rbUserNT";
    }

    void authenticationSwitchByKeyboard() {
        QFETCH(bool, windowsAccount);
        QFETCH(QString, from);
        QFETCH(bool, backwards);
        QFETCH(QString, lands);
        TfmMain fm;
        ShowWizard(fm);
        fm.btnNext->click();
        const auto tabInto = [&] {
            QWidget* start = fm.findChild<QWidget*>(from);
            if (!start->isEnabled()) return QStringLiteral("(%1 is disabled)").arg(from);
            start->setFocus();
            QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab);
            return QApplication::focusWidget()->objectName();
        };
        // Visiting the other option first (as a click does) does not move the group's Tab stop.
        (windowsAccount ? fm.rbUSerSQL : fm.rbUserNT)->setFocus();
        if (windowsAccount) QTest::mouseClick(fm.rbUserNT, Qt::LeftButton, {}, QPoint(6, fm.rbUserNT->height() / 2));
        QCOMPARE(tabInto(), lands);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(fm.rbUserNT->isChecked(), windowsAccount);

        // Up or Down moves the focus and the selection to the other option; the edits follow it.
        QTest::keyClick(QApplication::focusWidget(), windowsAccount ? Qt::Key_Down : Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), windowsAccount ? fm.rbUSerSQL : fm.rbUserNT);
        QCOMPARE(fm.rbUserNT->isChecked(), !windowsAccount);
        QCOMPARE(fm.edUserName->isEnabled(), windowsAccount);
        from = QStringLiteral("cbNameServ");
        backwards = false;
        QCOMPARE(tabInto(), windowsAccount ? QStringLiteral("rbUSerSQL") : QStringLiteral("rbUserNT"));
    }

    void nextChecks_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("windowsAccount");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("database");     // index selected in the database list
        QTest::addColumn<QString>("message");  // empty: the summary follows
        QTest::addColumn<QString>("focus");

        const QString noServer = QStringLiteral("Не указано имя MS-SQL сервера!");
        const QString noLogin = QStringLiteral("Не указан логин учетной записи MS-SQL сервера!");
        const QString noDb = QStringLiteral("Не указана база данных на MS-SQL сервера!");
        // clang-format off
        QTest::newRow("all given") << "(local)" << false << "sa" << kFirstDatabase << "" << "";
        QTest::newRow("server of blanks") << "   " << false << "sa" << kFirstDatabase << noServer << "cbNameServ";
        QTest::newRow("server of control characters") << "\t \r" << false << "sa" << kFirstDatabase << noServer
                                                      << "cbNameServ";
        QTest::newRow("empty server, no database: only the first message") << "" << false << "" << kNoSelection
                                                                           << noServer << "cbNameServ";
        QTest::newRow("server with blanks around") << "  srv  " << false << "sa" << kFirstDatabase << "" << "";
        QTest::newRow("empty login") << "srv" << false << "" << kFirstDatabase << noLogin << "edUserName";
        QTest::newRow("login of one blank") << "srv" << false << " " << kFirstDatabase << "" << "";
        QTest::newRow("Windows account, empty user") << "srv" << true << "" << kFirstDatabase << "" << "";
        QTest::newRow("nothing selected") << "srv" << false << "sa" << kNoSelection << noDb << "cbDataBase";
        QTest::newRow("refresh entry") << "srv" << false << "sa" << kRefreshEntry << noDb << "cbDataBase";
        QTest::newRow("new-database entry") << "srv" << false << "sa" << kNewDatabaseEntry << noDb << "cbDataBase";
        QTest::newRow("Windows account, no database") << "srv" << true << "" << kNoSelection << noDb << "cbDataBase";
        // clang-format on
    }

    void nextChecks() {
        QFETCH(QString, server);
        QFETCH(bool, windowsAccount);
        QFETCH(QString, user);
        QFETCH(int, database);
        QFETCH(QString, message);
        QFETCH(QString, focus);

        TfmMain fm;
        ShowWizard(fm);
        fm.btnNext->click();
        QCOMPARE(fm.PC->currentWidget(), fm.tshServer);
        fm.cbNameServ->setEditText(server);
        (windowsAccount ? fm.rbUserNT : fm.rbUSerSQL)->click();
        fm.edUserName->setText(user);
        FillDatabaseList(fm, {QStringLiteral("master"), QStringLiteral("Sales")});
        fm.cbDataBase->setCurrentIndex(database);
        fm.btnNext->setFocus();

        modal::Answerer answers;
        QString focusAtMessage;
        answers.choose = [&](const QString&) {
            focusAtMessage = fm.focusWidget() ? fm.focusWidget()->objectName() : QString();
            return QStringLiteral("OK");
        };
        fm.btnNext->click();

        if (message.isEmpty()) {
            QCOMPARE(answers.texts, QStringList());
            QCOMPARE(fm.PC->currentWidget(), fm.tshShowParams);
        } else {
            QCOMPARE(answers.texts, QStringList{message});
            QCOMPARE(answers.titles, QStringList{QStringLiteral("Ошибка")});
            QCOMPARE(focusAtMessage, focus);
            QCOMPARE(fm.focusWidget()->objectName(), focus);
            QCOMPARE(fm.PC->currentWidget(), fm.tshServer);
        }
    }

    void summary_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("windowsAccount");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QStringList>("lines");

        // clang-format off
        QTest::newRow("Windows account") << "(local)" << true << "sa" << "" << "master"
                                         << QStringList{"Параметры подключения:", "    SQL-сервер: (local)",
                                                        "    Аутентификация: Пользователь Windows NT",
                                                        "    База данных: master"};
        QTest::newRow("SQL Server login") << "(local)" << false << "sa" << "Secret-9" << "Sales"
                                          << QStringList{"Параметры подключения:", "    SQL-сервер: (local)",
                                                         "    Аутентификация: Пользователь \"sa\"",
                                                         "    База данных: Sales"};
        QTest::newRow("server with blanks, lower case, Cyrillic")
            << "  сервер\\inst " << false << " x " << "" << "master"
            << QStringList{"Параметры подключения:", "    SQL-сервер:   сервер\\inst ",
                           "    Аутентификация: Пользователь \" x \"", "    База данных: master"};
        // clang-format on
    }

    // The summary's four lines, never the password; Back and Next again build the same four lines.
    void summary() {
        QFETCH(QString, server);
        QFETCH(bool, windowsAccount);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, database);
        QFETCH(QStringList, lines);

        TfmMain fm;
        ShowWizard(fm);
        fm.btnNext->click();
        fm.cbNameServ->setEditText(server);
        (windowsAccount ? fm.rbUserNT : fm.rbUSerSQL)->click();
        fm.edUserName->setText(user);
        fm.edPassword->setText(password);
        FillDatabaseList(fm, {QStringLiteral("master"), QStringLiteral("Sales")});
        fm.cbDataBase->setCurrentIndex(fm.cbDataBase->findText(database));
        fm.btnNext->click();

        QCOMPARE(fm.PC->currentWidget(), fm.tshShowParams);
        QCOMPARE(fm.btnNext->text(), QStringLiteral("Готово"));
        QVERIFY(fm.btnPrev->isEnabled());
        QCOMPARE(MemoLines(fm), lines);
        if (!password.isEmpty()) QVERIFY(!fm.mmParams->toPlainText().contains(password));
        QVERIFY(fm.mmParams->isReadOnly());

        fm.btnPrev->click();
        QCOMPARE(fm.PC->currentWidget(), fm.tshServer);
        QCOMPARE(fm.btnNext->text(), QStringLiteral("Далее >>"));
        QCOMPARE(fm.cbNameServ->currentText(), server);
        QCOMPARE(fm.edUserName->text(), user);
        QCOMPARE(fm.edPassword->text(), password);
        QCOMPARE(fm.cbDataBase->currentText(), database);
        QCOMPARE(fm.rbUserNT->isChecked(), windowsAccount);

        fm.btnNext->click();
        QCOMPARE(MemoLines(fm), lines);
    }

    // Enter in the summary's text box presses the default button, Next ("Готово").
    void enterInSummaryPressesDone() {
        TfmMain fm;
        ShowWizard(fm);
        fm.btnNext->click();
        SelectMaster(fm);
        fm.btnNext->click();
        fm.mmParams->setFocus();
        QSignalSpy clicked(fm.btnNext, &QPushButton::clicked);
        QTest::keyClick(fm.mmParams, Qt::Key_Return);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(fm.PC->currentWidget(), fm.tshGo);
        fm.tmGo->stop();  // no server here: keep the run from starting
    }

    void cancelBeforeTheRun_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("escape");
        for (int page = kInformationPage; page <= kSummaryPage; ++page) {
            for (const char* answer : {"Yes", "No"}) {
                QTest::addRow("page %d, %s", page, answer) << page << QString::fromLatin1(answer) << false;
                QTest::addRow("page %d, Escape, %s", page, answer) << page << QString::fromLatin1(answer) << true;
            }
        }
    }

    void cancelBeforeTheRun() {
        QFETCH(int, page);
        QFETCH(QString, answer);
        QFETCH(bool, escape);

        TfmMain fm;
        ShowWizard(fm);
        GoToPage(fm, page);
        QCOMPARE(fm.PC->currentIndex(), page);
        QSignalSpy finished(&fm, &QDialog::finished);

        modal::Answerer answers;
        answers.choose = [&](const QString&) { return answer; };
        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            fm.btnBreak->click();

        QCOMPARE(answers.texts, QStringList{QStringLiteral("Выйти из программы установки?")});
        QCOMPARE(answers.titles, QStringList{QStringLiteral("Подтверждение")});
        if (answer == QLatin1String("Yes")) {
            QCOMPARE(finished.count(), 1);
            QVERIFY(!fm.isVisible());
            QVERIFY(fm.AbortRequested);
        } else {
            QCOMPARE(finished.count(), 0);
            QVERIFY(fm.isVisible());
            QVERIFY(!fm.AbortRequested);
            QCOMPARE(fm.PC->currentIndex(), page);
        }
    }

    // The question closed through its frame counts as "No".
    void cancelQuestionClosedThroughFrame() {
        TfmMain fm;
        ShowWizard(fm);
        modal::Answerer answers;
        answers.choose = [](const QString&) { return QString(); };
        fm.btnBreak->click();
        QCOMPARE(answers.texts.size(), 1);
        QVERIFY(fm.isVisible());
        QVERIFY(!fm.AbortRequested);
    }

    // During the installation Cancel only asks and sets the flag; after "Yes" it asks nothing more.
    void cancelDuringTheRun() {
        TfmMain fm;
        ShowWizard(fm);
        GoToPage(fm, kRunPage);
        QCOMPARE(fm.PC->currentWidget(), fm.tshGo);
        QVERIFY(fm.tmGo->isActive());
        QVERIFY(fm.btnPrev->isHidden());
        QVERIFY(fm.btnNext->isHidden());
        QVERIFY(fm.btnBreak->isVisible() && fm.btnBreak->isEnabled());
        fm.tmGo->stop();  // the progress page without a run: only Cancel's own behaviour is tested

        QSignalSpy finished(&fm, &QDialog::finished);
        modal::Answerer answers;
        QString answer = QStringLiteral("No");
        answers.choose = [&](const QString&) { return answer; };
        const QString question = QStringLiteral("Прервать процесс установки?");

        fm.btnBreak->click();
        QCOMPARE(answers.texts, QStringList{question});
        QVERIFY(!fm.AbortRequested);
        answer = QStringLiteral("Yes");
        QTest::keyClick(fm.focusWidget() ? fm.focusWidget() : &fm, Qt::Key_Escape);
        QCOMPARE(answers.texts, (QStringList{question, question}));
        QVERIFY(fm.AbortRequested);
        fm.btnBreak->click();
        QCOMPARE(answers.texts.size(), 2);
        QVERIFY(fm.AbortRequested);
        QCOMPARE(finished.count(), 0);
        QVERIFY(fm.isVisible());
    }

    void closeBoxBeforeTheRun_data() { PagesBeforeTheRun(); }

    void closeBoxBeforeTheRun() {
        QFETCH(int, page);
        TfmMain fm;
        ShowWizard(fm);
        GoToPage(fm, page);
        QSignalSpy finished(&fm, &QDialog::finished);
        modal::Answerer answers;
        QVERIFY(fm.close());
        QCOMPARE(answers.texts, QStringList());
        QCOMPARE(finished.count(), 1);
        QVERIFY(!fm.isVisible());
        QVERIFY(!fm.AbortRequested);
    }

    void ctrlTabNeverChangesThePage_data() { PagesBeforeTheRun(); }

    void ctrlTabNeverChangesThePage() {
        QFETCH(int, page);
        TfmMain fm;
        ShowWizard(fm);
        GoToPage(fm, page);
        QSignalSpy guarded(fm.actDummy, &QAction::triggered);
        QSignalSpy guardedShift(fm.actShiftDummy, &QAction::triggered);
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
            QCOMPARE(fm.PC->currentIndex(), page);
        }
        QCOMPARE(guarded.count(), 3);
        QCOMPARE(guardedShift.count(), 3);
    }

    // The background fills the screen, shows the wizard modally once, later, and closes right after it.
    void startUp() {
        TfmBG bg;
        TfmMain fm(&bg);
        bg.fmMain = &fm;
        QCOMPARE(bg.windowTitle(), QStringLiteral("Установка серверной части \"Вельмира 3.7\""));
        QVERIFY(bg.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(bg.tmStart->interval(), 500);

        int wizardShown = 0;
        bool modalWhenShown = false;
        QSignalSpy bgDestroyed(&bg, &QObject::destroyed);
        // Counts how often the wizard is shown, and closes it through its close box the first time.
        struct ShowWatcher : QObject {
            std::function<void()> onShow;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Show) QTimer::singleShot(0, this, [this] { onShow(); });
                return false;
            }
        } watcher;
        watcher.onShow = [&] {
            ++wizardShown;
            modalWhenShown = QApplication::activeModalWidget() == &fm;
            fm.close();
        };
        fm.installEventFilter(&watcher);

        bg.showMaximized();
        QVERIFY(!fm.isVisible());  // not shown together with the background, only by the timer
        QVERIFY(bg.tmStart->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(wizardShown, 1, 10000);
        QTRY_VERIFY(!bg.isVisible());
        QVERIFY(modalWhenShown);
        QVERIFY(!bg.tmStart->isActive());
        QCOMPARE(wizardShown, 1);
        QVERIFY(bg.windowState() & Qt::WindowMaximized);
        // The two lines keep their distances from the bottom-right corner.
        QCOMPARE(bg.width() - bg.Label1->geometry().right() - 1, 11);
        QCOMPARE(bg.height() - bg.Label1->geometry().bottom() - 1, 49);
        QCOMPARE(bg.width() - bg.Label2->geometry().right() - 1, 8);
        QCOMPARE(bg.height() - bg.Label2->geometry().bottom() - 1, 20);
        QCOMPARE(bg.Image1->geometry(), QRect(4, 4, 113, 80));
    }
};

QTEST_MAIN(TestWizard)
#include "tst_wizard.moc"
