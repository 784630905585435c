// The installation run started from the wizard's "Готово" against the stand-in: a full installation,
// the connection error, a missing schema script, and Cancel or the close box in the middle of a stage.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "DatabaseCodePage.h"
#include "Preflight.h"
#include "fMain.h"
#include "InstallTexts.h"
#include "kerberos_realm.h"
#include "misc_fn.h"
#include "modal_helper.h"
#include "standin_harness.h"

namespace {

QString Server(const harness::Standin& s) { return QString::fromStdString(s.server()); }
QString Password(const harness::Standin& s) { return QString::fromStdString(s.password()); }

QString User(const harness::Standin& s) { return QString::fromStdString(s.user()); }

// Creates the run's database and returns its name (on a real server a fresh one the harness drops).
QString CreateDatabase(const harness::Standin& s) {
    const QString name = QString::fromStdString(harness::TestDatabaseName("VelmRun"));
    DatabaseQuery q(BuildConnectionString(Server(s), QStringLiteral("master"), false, User(s), Password(s)));
    q.ExecuteStatement(QStringLiteral("CREATE DATABASE [%1]").arg(name));
    return name;
}

// What a message dialog said and the state of the wizard at that moment.
struct Seen {
    QString text;
    bool wizardVisible = false;
    int pbMain = -1;
    int pbCur = -1;
};

// Fills the server page for the stand-in, goes to the summary and presses "Готово". A null
// password chooses Windows authentication.
void StartRun(TfmMain& fm, const harness::Standin& s, const QString& database, const QString& password) {
    fm.show();
    QVERIFY(QTest::qWaitForWindowActive(&fm));
    fm.btnNext->click();
    fm.cbNameServ->setEditText(Server(s));
    if (password.isNull()) {
        fm.rbUserNT->click();
        QVERIFY(fm.rbUserNT->isChecked());
    } else {
        fm.edUserName->setText(User(s));
        fm.edPassword->setText(password);
    }
    fm.cbDataBase->addItems({QStringLiteral("<обновить список>"), QStringLiteral("<новая база данных>"), database});
    fm.cbDataBase->setCurrentIndex(2);
    fm.btnNext->click();
    QCOMPARE(fm.PC->currentWidget(), fm.tshShowParams);
    fm.btnNext->click();
    QCOMPARE(fm.PC->currentWidget(), fm.tshGo);
}

}  // namespace

class TestWizardRun : public QObject {
    Q_OBJECT

    // Answers every message, recording it with the wizard's state; questions get `questionAnswer`.
    void Watch(modal::Answerer& answers, TfmMain& fm, QList<Seen>& seen, const QString& questionAnswer = "No") {
        answers.choose = [&fm, &seen, questionAnswer](const QString& text) {
            seen << Seen{text, fm.isVisible(), fm.pbMain->value(), fm.pbCur->value()};
            return text == QStringLiteral("Прервать процесс установки?") ? questionAnswer : QStringLiteral("OK");
        };
    }

    // Installs the shipped distribution into the database from the wizard, answering every message,
    // and waits until the wizard has closed.
    void RunToTheEnd(TfmMain& fm, modal::Answerer& answers, QList<Seen>& seen, const harness::Standin& s,
                     const QString& database, int timeoutMs) {
        fm.ProgramFolder = QStringLiteral(VELM_DISTRIBUTION_DIR);
        Watch(answers, fm, seen);
        StartRun(fm, s, database, Password(s));
        QTRY_VERIFY_WITH_TIMEOUT(!fm.isVisible(), timeoutMs);
    }

private slots:
    void fullInstallation() {
        harness::Standin s;
        const QString database = CreateDatabase(s);
        TfmMain fm;
        modal::Answerer answers;
        QList<Seen> seen;
        RunToTheEnd(fm, answers, seen, s, database, 300000);

        QCOMPARE(answers.texts, QStringList{InstallText::Success});
        QCOMPARE(answers.titles, QStringList{QStringLiteral("Информация")});
        QVERIFY(seen[0].wizardVisible);  // closes only after the message
        QCOMPARE(seen[0].pbMain, 2);
        QCOMPARE(fm.pbMain->maximum(), 2);
        QCOMPARE(fm.pbCur->value(), 20);
        QVERIFY(!fm.AbortRequested);
        QVERIFY(!fm.tmGo->isActive());
    }

    // A database whose collation has code page 1252 is refused right after the connection opens:
    // the message names its collation, no batch runs, nothing is created in it.
    void latinDatabaseRefused() {
        VELM_QSKIP_ON_REAL_SERVER("its --collation option");
        harness::StandinOptions options;
        options.extraArgs = {"--collation", "SQL_Latin1_General_CP1_CI_AS"};
        harness::Standin s(options);
        const QString database = CreateDatabase(s);
        TfmMain fm;
        modal::Answerer answers;
        QList<Seen> seen;
        RunToTheEnd(fm, answers, seen, s, database, 120000);

        QCOMPARE(answers.texts,
                 QStringList{CodePageMessage(database, QStringLiteral("SQL_Latin1_General_CP1_CI_AS"), 1252)});
        QCOMPARE(answers.titles, QStringList{QStringLiteral("Ошибка")});
        QCOMPARE(fm.pbMain->value(), 0);
        QVERIFY(fm.AbortRequested);
        DatabaseQuery q(BuildConnectionString(Server(s), database, false, User(s), Password(s)));
        q.OpenRowset(QStringLiteral("SELECT COUNT(*) FROM sys.objects"));
        QCOMPARE(q.fieldText(0), QStringLiteral("0"));
    }

    // A database that already holds tables of the program is refused right after the connection
    // opens: the message names them, no batch of the script runs, nothing is added to it.
    void installedDatabaseRefused() {
        VELM_QSKIP_ON_REAL_SERVER("its trace");
        harness::Standin s;
        const QString database = CreateDatabase(s);
        {
            DatabaseQuery q(BuildConnectionString(Server(s), database, false, User(s), Password(s)));
            q.ExecuteStatement(QStringLiteral("CREATE TABLE [dbo].[users] (id int)"));
            q.ExecuteStatement(QStringLiteral("CREATE TABLE [dbo].[subj_type] (code int)"));
        }
        const size_t traceBefore = s.readTrace().size();
        TfmMain fm;
        modal::Answerer answers;
        QList<Seen> seen;
        RunToTheEnd(fm, answers, seen, s, database, 120000);

        PreflightReport found;
        for (const char* table : {"subj_type", "users"}) {  // in the order the script creates them
            ScriptObject o;
            o.schema = QStringLiteral("dbo");
            o.name = QString::fromLatin1(table);
            found.existing << o;
        }
        QCOMPARE(answers.texts, QStringList{PreflightMessage(database, found)});
        QCOMPARE(answers.titles, QStringList{QStringLiteral("Ошибка")});
        QCOMPARE(fm.pbMain->value(), 0);
        QVERIFY(fm.AbortRequested);
        const std::string run = s.readTrace().substr(traceBefore);
        QVERIFY2(run.find("OBJECT_ID(N'[dbo].[users]')") != std::string::npos, run.c_str());
        QVERIFY2(run.find("BATCH USE") == std::string::npos, run.c_str());
        DatabaseQuery q(BuildConnectionString(Server(s), database, false, User(s), Password(s)));
        q.OpenRowset(QStringLiteral("SELECT COUNT(*) FROM sys.objects"));
        QCOMPARE(q.fieldText(0), QStringLiteral("2"));
    }

    void wrongPassword() {
        harness::Standin s;
        const QString database = CreateDatabase(s);
        TfmMain fm;
        fm.ProgramFolder = QStringLiteral(VELM_DISTRIBUTION_DIR);
        modal::Answerer answers;
        QList<Seen> seen;
        Watch(answers, fm, seen);
        QString statusAtMessage;
        answers.choose = [&](const QString& text) {
            seen << Seen{text, fm.isVisible(), fm.pbMain->value(), fm.pbCur->value()};
            statusAtMessage = fm.lbAct->text();
            return QStringLiteral("OK");
        };
        StartRun(fm, s, database, Password(s) + QStringLiteral("-wrong"));
        QTRY_VERIFY_WITH_TIMEOUT(!fm.isVisible(), 120000);

        QCOMPARE(answers.texts, QStringList{InstallText::ConnectError});
        QCOMPARE(answers.titles, QStringList{QStringLiteral("Ошибка")});
        QCOMPARE(statusAtMessage, InstallText::Connecting);
        QCOMPARE(fm.lbAct->text(), InstallText::Connecting);
        QCOMPARE(fm.pbMain->value(), 0);
        QCOMPARE(fm.pbCur->value(), 0);
        QCOMPARE(fm.pbCur->maximum(), 100);
        QVERIFY(fm.AbortRequested);
    }

    void schemaScriptMissing() {
        harness::Standin s;
        const QString database = CreateDatabase(s);
        QTemporaryDir empty;
        TfmMain fm;
        fm.ProgramFolder = empty.path() + QLatin1Char('/');
        modal::Answerer answers;
        QList<Seen> seen;
        Watch(answers, fm, seen);
        StartRun(fm, s, database, Password(s));
        QTRY_VERIFY_WITH_TIMEOUT(!fm.isVisible(), 120000);

        QCOMPARE(answers.texts.size(), 1);
        QVERIFY2(answers.texts[0].startsWith(InstallText::ScriptMissingPrefix), qPrintable(answers.texts[0]));
        QVERIFY(answers.texts[0].contains(QStringLiteral("base.sql")));
        QCOMPARE(fm.pbMain->value(), 0);
    }

    // Cancel or the close box while a stage runs.
    void interruptions_data() {
        QTest::addColumn<QString>("stage");   // "schema" or "data"
        QTest::addColumn<QString>("action");  // "cancel" (answer below) or "close"
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("completes");

        // clang-format off
        QTest::newRow("Cancel in the schema stage, Yes") << "schema" << "cancel" << "Yes" << false;
        QTest::newRow("Cancel in the schema stage, No") << "schema" << "cancel" << "No" << true;
        QTest::newRow("Cancel in the data stage, Yes") << "data" << "cancel" << "Yes" << false;
        QTest::newRow("close box in the schema stage") << "schema" << "close" << "" << true;
        // clang-format on
    }

    void interruptions() {
        QFETCH(QString, stage);
        QFETCH(QString, action);
        QFETCH(QString, answer);
        QFETCH(bool, completes);

        harness::Standin s;
        const QString database = CreateDatabase(s);
        TfmMain fm;
        fm.ProgramFolder = QStringLiteral(VELM_DISTRIBUTION_DIR);
        modal::Answerer answers;
        QList<Seen> seen;
        Watch(answers, fm, seen, answer);

        // Acts once, after the stage's first unit of work: from inside the stage's own event processing.
        bool acted = false;
        bool visibleAfterClose = false;
        int curAtAction = -1;
        connect(fm.pbCur, &QProgressBar::valueChanged, &fm, [&](int value) {
            const bool inStage = stage == QLatin1String("schema")
                                     ? fm.lbAct->text() == InstallText::CreatingObjects
                                     : fm.lbAct->text().startsWith(InstallText::LoadingTables);
            if (acted || !inStage || value < 1) return;
            acted = true;
            QTimer::singleShot(0, &fm, [&] {
                curAtAction = fm.pbCur->value();
                if (action == QLatin1String("close")) {
                    fm.close();
                    visibleAfterClose = fm.isVisible();
                } else {
                    fm.btnBreak->click();
                }
            });
        });
        StartRun(fm, s, database, Password(s));
        QTRY_VERIFY_WITH_TIMEOUT(!fm.isVisible(), 300000);
        QVERIFY(acted);

        if (action == QLatin1String("close")) {
            QVERIFY(visibleAfterClose);
            QVERIFY(!fm.AbortRequested);
        }
        const QString question = QStringLiteral("Прервать процесс установки?");
        QStringList expected;
        if (action == QLatin1String("cancel")) expected << question;
        if (completes) expected << InstallText::Success;
        QCOMPARE(answers.texts.join(QLatin1String(" | ")), expected.join(QLatin1String(" | ")));
        if (!completes) {
            QVERIFY(fm.AbortRequested);
            // Stopped right after the unit of work in progress when the answer came.
            QCOMPARE(fm.pbCur->value(), seen[0].pbCur);
            QVERIFY(fm.pbCur->value() < fm.pbCur->maximum());
            QCOMPARE(fm.pbMain->value(), stage == QLatin1String("schema") ? 0 : 1);
        } else {
            QCOMPARE(fm.pbMain->value(), 2);
        }
        Q_UNUSED(curAtAction);
    }

    // Windows authentication chosen on the server page, against a stand-in that knows the Windows
    // login of a realm made for the test: with a ticket the run installs under that principal;
    // without one the connection message stays, followed by what is missing (with the detail
    // switch, the driver's words after it).
    void windowsAuthentication_data() {
        QTest::addColumn<bool>("ticket");
        QTest::addColumn<bool>("detailSwitch");
        QTest::addColumn<QStringList>("said");  // the messages, in order (a prefix for the last)

        // clang-format off
        QTest::newRow("a ticket") << true << false << QStringList{InstallText::Success};
        QTest::newRow("no ticket")
            << false << false << QStringList{InstallText::ConnectError, QStringLiteral("нет билета Kerberos: выполните kinit")};
        QTest::newRow("no ticket, detail switch")
            << false << true << QStringList{InstallText::ConnectError, QStringLiteral("нет билета Kerberos: выполните kinit")};
        // clang-format on
    }

    void windowsAuthentication() {
        VELM_QSKIP_ON_REAL_SERVER("the stand-in's Windows logins");
        if (const std::string why = harness::KerberosRealm::Unavailable(); !why.empty())
            QSKIP(qPrintable(QString::fromStdString("no Kerberos realm can be made here: " + why)));
        QFETCH(bool, ticket);
        QFETCH(bool, detailSwitch);
        QFETCH(QStringList, said);

        if (!realm_) {
            realm_ = std::make_unique<harness::KerberosRealm>();
            realm_->addUser(std::string("alice@") + harness::KerberosRealm::kRealm);
            ::setenv("KRB5_CONFIG", realm_->configPath().c_str(), 1);
            ::setenv("KRB5RCACHEDIR", realm_->folder().c_str(), 1);  // the stand-in's replay cache
        }
        const int port = harness::UnusedPort();
        harness::StandinOptions options;
        options.extraArgs = {"--port",          std::to_string(port),
                             "--keytab",        realm_->serviceKeytab(port),
                             "--windows-login", std::string("alice@") + harness::KerberosRealm::kRealm};
        harness::Standin s(options);
        const QString database = CreateDatabase(s);
        const std::string cache = ticket ? realm_->kinit(std::string("alice@") + harness::KerberosRealm::kRealm)
                                         : "FILE:" + realm_->folder() + "/no-ticket";
        ::setenv("KRB5CCNAME", cache.c_str(), 1);

        TfmMain fm;
        fm.ProgramFolder = QStringLiteral(VELM_DISTRIBUTION_DIR);
        fm.DetailSwitch = detailSwitch;
        modal::Answerer answers;
        QList<Seen> seen;
        Watch(answers, fm, seen);
        StartRun(fm, s, database, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!fm.isVisible(), 300000);
        ::unsetenv("KRB5CCNAME");

        QVERIFY2(answers.texts.size() == said.size(), qPrintable(answers.texts.join(QLatin1String(" | "))));
        for (int i = 0; i < said.size(); ++i)
            QVERIFY2(answers.texts[i].startsWith(said[i]), qPrintable(answers.texts[i]));
        const std::string trace = s.readTrace();
        QCOMPARE(trace.find("LOGIN user=alice@VELM.TEST (integrated)") != std::string::npos, ticket);
        if (ticket) {
            DatabaseQuery q(BuildConnectionString(Server(s), database, false, User(s), Password(s)));
            q.OpenRowset(QStringLiteral("SELECT COUNT(*) FROM sys.objects WHERE type = 'U'"));
            QVERIFY2(q.fieldText(0).toInt() > 0, "the schema script ran");
        }
    }

    void cleanupTestCase() { realm_.reset(); }

private:
    std::unique_ptr<harness::KerberosRealm> realm_;
};

QTEST_MAIN(TestWizardRun)
#include "tst_wizard_run.moc"
