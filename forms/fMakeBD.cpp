#include "fMakeBD.h"

#include "Artwork.h"
#include "DatabaseError.h"
#include "FormFonts.h"
#include "InstallTexts.h"
#include "Messages.h"
#include "NewDatabase.h"
#include "Rdialogs.h"
#include "WindowPlacement.h"
#include "fBG.h"

#include <QApplication>
#include <QKeyEvent>

TfmMakeBD::TfmMakeBD(QWidget* parent) : QDialog(parent) {
    InstallFontSubstitutions();
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(276, 173);
    Image1->setPixmap(VelmDatabasePicture());
    for (QLabel* label : {Label2, Label3, Label4}) label->adjustSize();

    for (TAEdit* edit : {edData, edLog}) {
        edit->SetEditStyle(aesInteger);
        edit->SetAlignment(taRightJustify);
        edit->setMaxLength(5);
    }
    udData->SetAssociate(edData);
    udLog->SetAssociate(edLog);
    for (TUpDown* spinner : {udData, udLog}) {
        spinner->SetMin(1);
        spinner->SetMax(32767);
        spinner->SetPosition(2);
    }

    btnMake->setDefault(true);
    btnMake->setAutoDefault(true);
    Button2->setAutoDefault(true);
    connect(btnMake, &QPushButton::clicked, this, &TfmMakeBD::btnMakeClick);
    connect(Button2, &QPushButton::clicked, this, &TfmMakeBD::reject);

    edName->installEventFilter(this);
    edName->setFocus();
    edName->selectAll();
}

TfmMakeBD::~TfmMakeBD() = default;

void TfmMakeBD::reject() { done(mrCancel); }

void TfmMakeBD::edNameKeyPress(QChar& key) {
    if (key == u' ' || key == u'"' || key == u'\'' || key == u']') key = u'_';
}

bool TfmMakeBD::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edName && event->type() == QEvent::KeyPress) {
        auto* typed = static_cast<QKeyEvent*>(event);
        if (typed->text().size() == 1) {
            QChar key = typed->text()[0];
            edNameKeyPress(key);
            if (key != typed->text()[0]) {
                QKeyEvent replaced(QEvent::KeyPress, 0, typed->modifiers() & ~Qt::ShiftModifier, QString(key));
                edName->event(&replaced);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfmMakeBD::AskServer() {
    try {
        server_ = AskNewDatabaseServer(*qrMakeDB);
        serverKnown_ = true;
    } catch (const std::exception&) {
        return;  // "Создать" asks again and reports what fails then
    }
    ApplyServer();
}

void TfmMakeBD::ApplyServer() {
    if (server_.defaultDataSizeMb() > udData->Position()) udData->SetPosition(server_.defaultDataSizeMb());
    for (QWidget* size : std::initializer_list<QWidget*>{Label3, edData, udData, Label4, edLog, udLog})
        size->setEnabled(server_.fileLists());
}

void TfmMakeBD::btnMakeClick() {
    const auto refuse = [](QWidget* field, const QString& text) {
        field->setFocus();
        ShowMessageBox(text, TMsgDlgType::mtError, {mbOK}, 0);
    };
    const auto recommended = [this](QString text) {
        return text.replace(QStringLiteral("знечение 2 МБ"),
                            QStringLiteral("знечение %1 МБ").arg(serverKnown_ ? server_.defaultDataSizeMb() : 2));
    };
    if (edName->text().isEmpty()) {
        refuse(edName, QStringLiteral("Не указано имя базы данных!"));
        return;
    }
    if (edData->text().isEmpty()) {
        refuse(edData, recommended(QStringLiteral(
                           "Не указан начальный размер файла данных БД!\rРекомендуемое знечение 2 МБ.")));
        return;
    }
    if (edLog->text().isEmpty()) {
        refuse(edLog, QStringLiteral(
                          "Не указан начальный размер хжурнала изменений данных БД!\rРекомендуемое знечение 2 МБ."));
        return;
    }
    const auto failed = [this](const std::exception& e) {
        ShowMessageBox(InstallText::CreateDatabaseError, TMsgDlgType::mtError, {mbOK}, 0);
        if (DetailSwitch) WizardMessages::Plain(ErrorMessage(e));
    };
    if (!serverKnown_) {
        try {
            server_ = AskNewDatabaseServer(*qrMakeDB);
            serverKnown_ = true;
        } catch (const std::exception& e) {
            failed(e);
            return;
        }
        // The sizes stay as the user left them: one too small is refused below, not raised.
    }
    // Refused here, before the statement goes out: the server would refuse it with error 1803.
    if (server_.dataSizeTooSmall(udData->Position())) {
        refuse(edData, DataSizeTooSmallMessage(server_.minDataSizeMb));
        return;
    }
    try {
        qrMakeDB->closeRowset();
        if (const QString problem =
                CreateNewDatabaseOn(*qrMakeDB, server_, edName->text(), udData->Position(), udLog->Position());
            !problem.isEmpty()) {
            refuse(edName, problem);
            return;
        }
        done(mrOk);
    } catch (const std::exception& e) {
        failed(e);
    }
}

bool CreateNewDatabase(const QString& masterConnectionString, QString& name, bool details) {
    name.clear();
    // Owned by the wizard, so that it stays above the wizard in the window stack; centred over the
    // program's main window, the background screen (over the wizard when there is none).
    QWidget* owner =
        QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
    std::unique_ptr<TfmMakeBD> form(new TfmMakeBD(owner));
    QWidget* mainWindow = owner;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<TfmBG*>(top) && top->isVisible()) mainWindow = top;
    CentreOverWhenShown(form.get(), mainWindow);
    form->qrMakeDB = std::make_unique<DatabaseQuery>(masterConnectionString);
    form->DetailSwitch = details;
    form->AskServer();
    if (form->exec() == mrOk) {
        name = form->edName->text();
        return true;
    }
    return false;
}
