#include "fMain.h"

#include "Artwork.h"
#include "FormFonts.h"
#include "InstallLog.h"
#include "InstallRun.h"
#include "Messages.h"
#include "NewDatabase.h"
#include "OdbcConnectionString.h"
#include "TargetDatabase.h"
#include "fMakeBD.h"
#include "misc_fn.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {

const QString kNextCaption = QStringLiteral("Далее >>");
const QString kDoneCaption = QStringLiteral("Готово");
const QString kRefreshEntry = QStringLiteral("<обновить список>");
const QString kNewDatabaseEntry = QStringLiteral("<новая база данных>");
// Where the two entries stand in the database list; the server's databases follow them.
constexpr int kRefreshIndex = 0;
constexpr int kNewDatabaseIndex = 1;
constexpr int kFirstDatabaseIndex = 2;

// Keeps the Tab stop of a group of radio buttons on its selected button, so that Tab and Shift+Tab
// enter the group on the selected option and the arrow keys move the selection, as on Windows. (Qt
// gives the Tab stop to whichever button of the group last had the focus, selected or not.)
class TabStopOnSelected : public QObject {
public:
    TabStopOnSelected(QList<QRadioButton*> buttons, QObject* parent) : QObject(parent), buttons_(std::move(buttons)) {
        for (QRadioButton* button : buttons_) {
            button->installEventFilter(this);
            connect(button, &QAbstractButton::toggled, this, &TabStopOnSelected::Apply);
        }
        Apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) Apply();
        return false;
    }

private:
    void Apply() {
        for (QRadioButton* button : buttons_) {
            const Qt::FocusPolicy policy = button->focusPolicy();
            button->setFocusPolicy(button->isChecked() ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                       : Qt::FocusPolicy(policy & ~Qt::TabFocus));
        }
    }
    QList<QRadioButton*> buttons_;
};

}  // namespace

QString TrimControl(const QString& text) {
    int begin = 0;
    int end = int(text.size());
    while (begin < end && text[begin].unicode() <= 32) ++begin;
    while (end > begin && text[end - 1].unicode() <= 32) --end;
    return text.mid(begin, end - begin);
}

bool IsDetailSwitch(const QStringList& arguments) {
    static const QString kSwitch = QStringLiteral("/ShowExceptionInfo");
    if (arguments.size() < 2 || arguments[1].size() != kSwitch.size()) return false;
    // Latin letters only are matched without regard to case (no Unicode case folding).
    const auto lower = [](QChar c) { return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 32) : c; };
    for (qsizetype i = 0; i < kSwitch.size(); ++i)
        if (lower(arguments[1][i]) != lower(kSwitch[i])) return false;
    return true;
}

// The installation run's display on the wizard: the progress page's controls, the abort flag and
// the message dialogs.
class TfmMain::FrontEnd : public InstallDisplay {
public:
    explicit FrontEnd(TfmMain& form) : f(form) {}

    void setStatusText(const QString& text) override { f.lbAct->setText(text); }

    void setProgressPosition(ProgressBar bar, int position) override { barOf(bar)->setValue(position); }
    void setProgressMax(ProgressBar bar, int maximum) override { barOf(bar)->setMaximum(maximum); }
    void stepProgress(ProgressBar bar) override {
        QProgressBar* b = barOf(bar);
        b->setValue(qMin(b->value() + 1, b->maximum()));
    }

    void repaint() override { f.QWidget::repaint(); }
    void processEvents() override { QCoreApplication::processEvents(); }

    bool abortRequested() const override { return f.AbortRequested; }
    void setAbortRequested(bool value) override { f.AbortRequested = value; }

    int ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons, int helpContext) override {
        return WizardMessages::Show(text, kind, buttons, helpContext);
    }
    void ShowPlainMessage(const QString& text) override { WizardMessages::Plain(text); }

private:
    QProgressBar* barOf(ProgressBar bar) const { return bar == ProgressBar::Main ? f.pbMain : f.pbCur; }
    TfmMain& f;
};

TfmMain::TfmMain(QWidget* parent) : QDialog(parent), frontEnd_(new FrontEnd(*this)) {
    InstallFontSubstitutions();
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(519, 324);
    setWindowIcon(VelmIcon());
    Image1->setPixmap(VelmSidePicture());
    // The page container starts 22 pixels above the client area; its row of page tabs, drawn as flat
    // buttons, is never shown, but the pages begin under it as they would: 27 pixels down (the row
    // and its gap) and 4 pixels in from the other edges. The row itself lies out of view.
    PC->setContentsMargins(4, 27, 4, 4);

    // Labels that size themselves to their text; the information heading keeps its right edge.
    for (QLabel* label : {Label1, Label2, Label12, Label6, Label8, Label9, Label10, Label24}) label->adjustSize();
    Label1->move(353 - Label1->width(), 0);

    // One "*" per character of the password, whatever the style's own mask character is.
    edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    cbNameServ->setEditText(QStringLiteral("(local)"));
    cbNameServ->setCompleter(nullptr);
    cbDataBase->setCurrentIndex(-1);

    QPalette memo = mmParams->palette();
    memo.setColor(QPalette::Base, palette().color(QPalette::Button));
    mmParams->setPalette(memo);

    btnNext->setDefault(true);
    btnNext->setFocus();

    tmGo = new QTimer(this);
    tmGo->setObjectName(QStringLiteral("tmGo"));
    tmGo->setInterval(100);
    connect(tmGo, &QTimer::timeout, this, &TfmMain::tmGoTimer);

    qry = std::make_unique<DatabaseQuery>(dbMain);

    // Ctrl+Tab and Ctrl+Shift+Tab are the usual keys for switching pages: take them and do nothing.
    actDummy = new QAction(this);
    actDummy->setObjectName(QStringLiteral("actDummy"));
    actDummy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    actShiftDummy = new QAction(this);
    actShiftDummy->setObjectName(QStringLiteral("actShiftDummy"));
    actShiftDummy->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)});
    for (QAction* action : {actDummy, actShiftDummy}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, &TfmMain::actDummyExecute);
    }

    connect(btnNext, &QPushButton::clicked, this, &TfmMain::btnNextClick);
    connect(btnPrev, &QPushButton::clicked, this, &TfmMain::btnPrevClick);
    connect(btnBreak, &QPushButton::clicked, this, &TfmMain::btnBreakClick);
    for (QWidget* page : {tshInfo, tshServer, tshShowParams, tshGo}) page->installEventFilter(this);

    connect(cbNameServ, &TDropDownComboBox::dropDown, this, &TfmMain::cbNameServDropDown);
    connect(rbUserNT, &QRadioButton::clicked, this, &TfmMain::rbUSerSQLClick);
    connect(rbUSerSQL, &QRadioButton::clicked, this, &TfmMain::rbUSerSQLClick);
    new TabStopOnSelected({rbUserNT, rbUSerSQL}, this);
    connect(cbDataBase, &TDropDownComboBox::dropDown, this, &TfmMain::cbDataBaseDropDown);
    // Queued: the combo box closes its list before it takes the entry chosen in it, and the commands
    // act on the entry chosen.
    connect(cbDataBase, &TDropDownComboBox::closeUp, this, &TfmMain::cbDataBaseChange, Qt::QueuedConnection);
    connect(btnChkConnect, &QPushButton::clicked, this, &TfmMain::btnChkConnectClick);

    ProgramFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    DetailSwitch = IsDetailSwitch(QCoreApplication::arguments());

    FormCreate();
}

TfmMain::~TfmMain() {
    qry.reset();
    qrDbList.reset();
}

void TfmMain::FormCreate() {
    AbortRequested = false;
    PC->setCurrentWidget(tshInfo);
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (watched == tshInfo)
            tshInfoShow();
        else if (watched == tshServer)
            tshServerShow();
        else if (watched == tshShowParams)
            tshShowParamsShow();
        else if (watched == tshGo)
            tshGoShow();
    }
    return QDialog::eventFilter(watched, event);
}

void TfmMain::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();
        return;
    }
    event->accept();
    CloseWizard();
}

void TfmMain::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        btnBreak->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfmMain::CloseWizard() { done(ModalResult::Cancel); }

void TfmMain::tshInfoShow() {
    btnPrev->setEnabled(false);
    btnNext->setEnabled(true);
    btnBreak->setEnabled(true);
}

void TfmMain::tshServerShow() {
    btnPrev->setEnabled(true);
    btnNext->setEnabled(true);
    btnBreak->setEnabled(true);
}

void TfmMain::tshShowParamsShow() {
    btnNext->setText(kDoneCaption);
    mmParams->clear();
    const QString q = QStringLiteral("\"");
    mmParams->appendPlainText(QStringLiteral("Параметры подключения:"));
    mmParams->appendPlainText(QStringLiteral("    SQL-сервер: ") + cbNameServ->currentText());
    if (rbUserNT->isChecked())
        mmParams->appendPlainText(QStringLiteral("    Аутентификация: Пользователь Windows NT"));
    else
        mmParams->appendPlainText(QStringLiteral("    Аутентификация: Пользователь ") + q + edUserName->text() + q);
    mmParams->appendPlainText(QStringLiteral("    База данных: ") + cbDataBase->currentText());
}

void TfmMain::tshGoShow() {
    btnPrev->hide();
    btnNext->hide();
    tmGo->start();
}

void TfmMain::actDummyExecute() {}

void TfmMain::btnNextClick() {
    if (PC->currentWidget() == tshServer) {
        if (TrimControl(cbNameServ->currentText()).isEmpty()) {
            cbNameServ->setFocus();
            WizardMessages::Error(QStringLiteral("Не указано имя MS-SQL сервера!"));
            return;
        }
        if (rbUSerSQL->isChecked() && edUserName->text().isEmpty()) {
            edUserName->setFocus();
            WizardMessages::Error(QStringLiteral("Не указан логин учетной записи MS-SQL сервера!"));
            return;
        }
        if (cbDataBase->currentIndex() < kFirstDatabaseIndex) {
            cbDataBase->setFocus();
            WizardMessages::Error(QStringLiteral("Не указана база данных на MS-SQL сервера!"));
            return;
        }
        if (const QString problem = DatabaseNameProblem(cbDataBase->currentText()); !problem.isEmpty()) {
            cbDataBase->setFocus();
            WizardMessages::Error(problem);
            return;
        }
        if (RefuseUncarriedValue(cbDataBase->currentText())) return;
    }
    if (PC->currentIndex() < PC->count() - 1) PC->setCurrentIndex(PC->currentIndex() + 1);
}

void TfmMain::btnPrevClick() {
    if (PC->currentIndex() > 0 && PC->currentWidget() != tshGo) PC->setCurrentIndex(PC->currentIndex() - 1);
    btnNext->setText(kNextCaption);
}

void TfmMain::btnBreakClick() {
    if (PC->currentWidget() != tshGo) {
        if (WizardMessages::Confirm(QStringLiteral("Выйти из программы установки?"))) {
            AbortRequested = true;
            CloseWizard();
        }
        return;
    }
    if (AbortRequested) return;
    AbortRequested = WizardMessages::Confirm(QStringLiteral("Прервать процесс установки?"));
}

void TfmMain::tmGoTimer() { RunInstallation(); }

void TfmMain::RunInstallation() {
    tmGo->stop();
    running_ = true;
    // However the run ends, also through an error that escapes a stage, the wizard closes after it.
    struct CloseAtEnd {
        TfmMain* form;
        ~CloseAtEnd() {
            form->running_ = false;
            form->CloseWizard();
        }
    } closeAtEnd{this};

    InstallJob job{Target(), ProgramFolder, DetailSwitch, {}};
    // The wizard says nothing of its log: a log that cannot be written is silently left out.
    InstallLog log(QString(), nullptr);
    (void)InstallRun(job, *frontEnd_, InstallEventStream{&log}, dbMain, *qry);
}

InstallTarget TfmMain::Target() const {
    return {cbNameServ->currentText(), cbDataBase->currentText(), rbUserNT->isChecked(), edUserName->text(),
            edPassword->text()};
}

// --- The server page ---------------------------------------------------------------------------

void TfmMain::cbNameServDropDown() {
    if (cbNameServ->count() > 0) return;
    // Adding the first entry would replace the typed text; the text stays until the user picks.
    const QString text = cbNameServ->currentText();
    EnumerateRegisteredServers(ServerRegistryFactory, [this](const QString& name) { cbNameServ->addItem(name); });
    cbNameServ->setCurrentIndex(-1);
    cbNameServ->setEditText(text);
}

void TfmMain::rbUSerSQLClick() {
    const bool sqlLogin = rbUSerSQL->isChecked();
    edUserName->setEnabled(sqlLogin);
    const QColor colour = QApplication::palette().color(sqlLogin ? QPalette::Base : QPalette::Button);
    QPalette pal = edUserName->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, colour);
    edUserName->setPalette(pal);
    edPassword->setEnabled(edUserName->isEnabled());
    edPassword->setPalette(edUserName->palette());
}

bool TfmMain::RefuseUncarriedValue(const QString& database) {
    // Each value on its own, beside harmless others, so that the refusal names its field.
    const QString local = QStringLiteral("(local)");
    const bool sqlLogin = !rbUserNT->isChecked();
    const struct {
        QWidget* field;
        bool applies;
        QString text;
    } checks[] = {
        {cbNameServ, true, BuildConnectionString(cbNameServ->currentText(), QString(), true, {}, {}, false)},
        {edUserName, sqlLogin, BuildConnectionString(local, QString(), false, edUserName->text(), {}, false)},
        {edPassword, sqlLogin, BuildConnectionString(local, QString(), false, QString(), edPassword->text(), true)},
        {cbDataBase, true, BuildConnectionString(local, database, true, {}, {}, false)},
    };
    for (const auto& check : checks) {
        if (!check.applies) continue;
        try {
            (void)ParseConnectionTarget(check.text);
        } catch (const DatabaseError& e) {
            check.field->setFocus();
            WizardMessages::Error(e.message());
            return true;
        }
    }
    return false;
}

void TfmMain::cbDataBaseDropDown() {
    if (cbDataBase->count() > 0) return;
    if (RefuseUncarriedValue(QStringLiteral("master"))) return;
    try {
        qrDbList = std::make_unique<DatabaseQuery>(Target().ConnectionString(QStringLiteral("master")));
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            qrDbListText = TargetDatabasesStatement(AskEngineEdition(*qrDbList));
            qrDbList->OpenRowset(qrDbListText);
        } catch (...) {
            QGuiApplication::restoreOverrideCursor();
            throw;
        }
        QGuiApplication::restoreOverrideCursor();
        cbDataBase->addItem(kRefreshEntry);
        cbDataBase->addItem(kNewDatabaseEntry);
        for (; !qrDbList->atEnd(); qrDbList->next()) cbDataBase->addItem(qrDbList->fieldText(0));
    } catch (const std::exception& e) {
        WizardMessages::Error(QStringLiteral(
            "Ошибка при подключении к указанному серверу!\rПроверьте правилность указания имени сервера и "
            "способа аутентификации..."));
        if (DetailSwitch) WizardMessages::Plain(ErrorMessage(e));
    }
    qrDbList.reset();
    cbDataBase->setCurrentIndex(-1);
}

void TfmMain::cbDataBaseChange() {
    switch (cbDataBase->currentIndex()) {
    case kRefreshIndex:
        cbDataBase->clear();
        cbDataBaseDropDown();
        break;
    case kNewDatabaseIndex: {
        const QString master = Target().ConnectionString(QStringLiteral("master"));
        QString name;
        if (CreateNewDatabase(master, name, DetailSwitch)) {
            cbDataBase->clear();
            cbDataBaseDropDown();
            // By the exact name: on a case-sensitive server "Sales" and "SALES" are two databases.
            int found = -1;
            for (int i = kFirstDatabaseIndex; i < cbDataBase->count() && found < 0; ++i)
                if (cbDataBase->itemText(i) == name) found = i;
            cbDataBase->setCurrentIndex(found);
        }
        break;
    }
    default: break;
    }
}

void TfmMain::btnChkConnectClick() {
    if (RefuseUncarriedValue(cbDataBase->currentText())) return;
    auto connection = std::make_unique<DatabaseConnection>(Target().ConnectionString());
    try {
        connection->open();
        WizardMessages::Information(QStringLiteral("Проверка подключения успешно завершена!"));
    } catch (const std::exception& e) {
        WizardMessages::Error(QStringLiteral("Ошибка при подключении к указанной базе данных!"));
        if (DetailSwitch) WizardMessages::Plain(ErrorMessage(e));
    }
}
