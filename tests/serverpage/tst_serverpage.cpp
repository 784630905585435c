// The server page: the registered-server list, the authentication switch, the database list with
// its two command entries, the new-database dialog and the connection test, against the stand-in.
#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

#include "InstallTexts.h"
#include "NewDatabase.h"
#include "Rdialogs.h"
#include "RegisteredServers.h"
#include "fMain.h"
#include "fMakeBD.h"
#include "misc_fn.h"
#include "modal_helper.h"
#include "standin_harness.h"
#include "tds_proxy.h"
#include "test_certificates.h"

namespace {

const QString kRefresh = QStringLiteral("<обновить список>");
const QString kNewDb = QStringLiteral("<новая база данных>");
const QString kServerError = QStringLiteral(
    "Ошибка при подключении к указанному серверу!\rПроверьте правилность указания имени сервера и способа "
    "аутентификации...");
const QString kCreateError = QStringLiteral(
    "Ошибка при создании базы данных!\rВозможно неверно указано имя БД или используемая \rучетная запись не "
    "имеет необходимых прав доступа...");

QString Server(const harness::Standin& s) { return QString::fromStdString(s.server()); }
QString User(const harness::Standin& s) { return QString::fromStdString(s.user()); }
QString Password(const harness::Standin& s) { return QString::fromStdString(s.password()); }
// A name for a database the test makes: `name` on the stand-in, one the harness drops on a real server.
QString TestName(const char* name) { return QString::fromStdString(harness::TestDatabaseName(name)); }

QString MasterConnection(const harness::Standin& s) {
    return BuildConnectionString(Server(s), QStringLiteral("master"), false, User(s), Password(s));
}

void Execute(const harness::Standin& s, const QString& statement) {
    DatabaseQuery q(MasterConnection(s));
    q.ExecuteStatement(statement);
}

// The server's databases other than its four system ones that the test login may open, as an
// independent query lists them.
QStringList ServerDatabases(const harness::Standin& s) {
    DatabaseQuery q(MasterConnection(s));
    QStringList names;
    for (q.OpenRowset(QStringLiteral("SELECT name FROM sysdatabases WHERE HAS_DBACCESS(name) = 1 ORDER BY 1"));
         !q.atEnd(); q.next())
        if (!QStringList({"master", "model", "msdb", "tempdb"}).contains(q.fieldText(0))) names << q.fieldText(0);
    return names;
}

QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// Whether the wizard's list is the two command entries and then the server's databases. On a real
// server, where other test programs make and drop databases meanwhile, the entries and the absence of
// the system databases.
bool ListsTheServer(const QComboBox* combo, const harness::Standin& s) {
    const QStringList items = Items(combo);
    if (!s.real()) return items == QStringList({kRefresh, kNewDb}) + ServerDatabases(s);
    for (const char* system : {"master", "model", "msdb", "tempdb"})
        if (items.contains(QLatin1String(system))) return false;
    return items.size() >= 2 && items[0] == kRefresh && items[1] == kNewDb;
}

// The CREATE DATABASE statements the stand-in received (its trace: the stand-in only).
QStringList CreateStatements(const harness::Standin& s) {
    QStringList found;
    for (const QString& line : QString::fromStdString(s.readTrace()).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("CREATE DATABASE"))) found << line.mid(line.indexOf(QLatin1String("CREATE")));
    return found;
}

// Opens the list as a click on the arrow does and closes it as a user does: Enter on entry `choose`,
// or Escape (-2) to leave the selection as it is. Then lets the close-up handler run.
void DropDownAndChoose(TDropDownComboBox* combo, int choose = -2) {
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    if (view->isVisible()) {
        if (choose >= 0) {
            view->setCurrentIndex(combo->model()->index(choose, 0));
            QTest::keyClick(view, Qt::Key_Return);
        } else {
            QTest::keyClick(view, Qt::Key_Escape);
        }
    }
    QCoreApplication::processEvents();
}

// The wizard on its server page, with the stand-in's server and login filled in.
void OpenServerPage(TfmMain& fm, const harness::Standin* s) {
    fm.show();
    QVERIFY(QTest::qWaitForWindowActive(&fm));
    fm.btnNext->click();
    QCOMPARE(fm.PC->currentWidget(), fm.tshServer);
    if (s) {
        fm.cbNameServ->setEditText(Server(*s));
        fm.edUserName->setText(User(*s));
        fm.edPassword->setText(Password(*s));
    }
}

// A registry that fails after handing over some names.
struct FailingRegistry : TServerRegistry {
    int GroupCount() override { return 2; }
    int ServerCount(int group) override { return group == 1 ? 2 : 1; }
    QString ServerName(int group, int server) override {
        if (group == 1 && server == 1) return QStringLiteral("FIRST");
        throw std::runtime_error("registry unavailable");
    }
};

void WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

}  // namespace

class TestServerPage : public QObject {
    Q_OBJECT
    QTemporaryDir home_;
    QByteArray savedHome_;

private slots:
    void initTestCase() {
        savedHome_ = qgetenv("HOME");
        QVERIFY(home_.isValid());
    }
    void init() {
        // A fresh home folder without FreeTDS files, and no FreeTDS variables, for every test.
        qputenv("HOME", home_.path().toLocal8Bit());
        QFile::remove(home_.filePath(QStringLiteral(".freetds.conf")));
        qunsetenv("FREETDSCONF");
        qunsetenv("FREETDS");
    }
    void cleanupTestCase() { qputenv("HOME", savedHome_); }
    void cleanup() { QCOMPARE(QApplication::topLevelWidgets(), QWidgetList()); }

    // --- Registered servers ----------------------------------------------------------------------

    void configFilesInLookupOrder() {
        QTemporaryDir dir;
        const QString own = dir.filePath(QStringLiteral("own.conf"));
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/etc")));
        const QString rootConf = root + QStringLiteral("/etc/freetds.conf");
        const QString homeConf = home_.filePath(QStringLiteral(".freetds.conf"));
        const QString system = dir.filePath(QStringLiteral("system.conf"));
        for (const QString& path : {own, rootConf, homeConf, system}) WriteFile(path, "[x]\n");
        qputenv("FREETDSCONF", own.toLocal8Bit());
        qputenv("FREETDS", root.toLocal8Bit());
        QCOMPARE(FreeTdsConfigFiles(system), (QStringList{own, rootConf, homeConf, system}));
        // A file named twice is one group; missing files are no group.
        qputenv("FREETDSCONF", system.toLocal8Bit());
        QFile::remove(rootConf);
        QCOMPARE(FreeTdsConfigFiles(system), (QStringList{system, homeConf}));
    }

    void serverList() {
        QTemporaryDir dir;
        const QString own = dir.filePath(QStringLiteral("freetds.conf"));
        WriteFile(own, "; test servers\n[global]\n\ttds version = auto\n[SRV]\n\thost = 127.0.0.1\n"
                       "\tport = 1433\n# [commented]\n[Alpha One]\n  host = 10.0.0.1\n");
        WriteFile(home_.filePath(QStringLiteral(".freetds.conf")), "[GLOBAL]\n[beta]\n[SRV]\n");
        qputenv("FREETDSCONF", own.toLocal8Bit());
        const QString system = dir.filePath(QStringLiteral("none.conf"));

        TfmMain fm;
        fm.ServerRegistryFactory = [system] {
            return std::unique_ptr<TServerRegistry>(new TFreeTdsServerRegistry(FreeTdsConfigFiles(system)));
        };
        OpenServerPage(fm, nullptr);
        modal::Answerer answers;
        DropDownAndChoose(fm.cbNameServ);
        QCOMPARE(Items(fm.cbNameServ), (QStringList{"SRV", "Alpha One", "beta", "SRV"}));
        QCOMPARE(fm.cbNameServ->currentText(), QStringLiteral("(local)"));
        // Filled once: a changed file does not change the list.
        WriteFile(own, "[other]\n");
        DropDownAndChoose(fm.cbNameServ);
        QCOMPARE(fm.cbNameServ->count(), 4);
        DropDownAndChoose(fm.cbNameServ, 2);
        QCOMPARE(fm.cbNameServ->currentText(), QStringLiteral("beta"));
        QCOMPARE(answers.texts, QStringList());
    }

    // The system file's sections are listed, except the samples the FreeTDS package ships there;
    // the user's own files are listed whole, samples' names and hosts included.
    void serverListLeavesOutShippedSamples() {
        QTemporaryDir dir;
        const QString system = dir.filePath(QStringLiteral("freetds.conf"));
        WriteFile(system, "[global]\n\ttds version = auto\n;\tdump file = /tmp/freetds.log\n"
                          "[egServer50]\n\thost = symachine.domain.com\n\tport = 5000\n\ttds version = 5.0\n"
                          "[egServer73]\n\thost = ntmachine.domain.com\n\tport = 1433\n\ttds version = 7.3\n"
                          "[SALES]\n\thost = sql.example.lan\n"
                          "[egServer70]\n\tHost = sql.example.lan ; a server of the user's under a sample's name\n"
                          "[global]\n\thost = ntmachine.domain.com\n"
                          "[egServer70]\n\thost =  ntmachine.domain.com\n");
        const QString own = dir.filePath(QStringLiteral("own.conf"));
        WriteFile(own, "[egServer50]\n\thost = symachine.domain.com\n[MINE]\n\thost = 127.0.0.1\n");
        const auto listed = [&] {
            TfmMain fm;
            fm.ServerRegistryFactory = [system] {
                return std::unique_ptr<TServerRegistry>(new TFreeTdsServerRegistry(FreeTdsConfigFiles(system), system));
            };
            OpenServerPage(fm, nullptr);
            DropDownAndChoose(fm.cbNameServ);
            return Items(fm.cbNameServ);
        };
        qputenv("FREETDSCONF", own.toLocal8Bit());
        QCOMPARE(listed(), (QStringList{"egServer50", "MINE", "SALES", "egServer70"}));
        // The system file named through a link is still the system file.
        const QString link = dir.filePath(QStringLiteral("link.conf"));
        QVERIFY(QFile::link(system, link));
        qputenv("FREETDSCONF", link.toLocal8Bit());
        QCOMPARE(listed(), (QStringList{"SALES", "egServer70"}));
    }

    void serverListWithoutFilesIsTriedAgain() {
        QTemporaryDir dir;
        const QString own = dir.filePath(QStringLiteral("freetds.conf"));
        const QString system = dir.filePath(QStringLiteral("none.conf"));
        qputenv("FREETDSCONF", own.toLocal8Bit());
        TfmMain fm;
        fm.ServerRegistryFactory = [system] {
            return std::unique_ptr<TServerRegistry>(new TFreeTdsServerRegistry(FreeTdsConfigFiles(system)));
        };
        OpenServerPage(fm, nullptr);
        modal::Answerer answers;
        DropDownAndChoose(fm.cbNameServ);
        QCOMPARE(fm.cbNameServ->count(), 0);
        QCOMPARE(fm.cbNameServ->currentText(), QStringLiteral("(local)"));
        WriteFile(own, "[LATER]\n");
        DropDownAndChoose(fm.cbNameServ);
        QCOMPARE(Items(fm.cbNameServ), QStringList{"LATER"});
        QCOMPARE(answers.texts, QStringList());
    }

    void serverListKeepsNamesReadBeforeAFailure() {
        TfmMain fm;
        fm.ServerRegistryFactory = [] { return std::unique_ptr<TServerRegistry>(new FailingRegistry); };
        OpenServerPage(fm, nullptr);
        modal::Answerer answers;
        DropDownAndChoose(fm.cbNameServ);
        QCOMPARE(Items(fm.cbNameServ), QStringList{"FIRST"});
        QCOMPARE(fm.cbNameServ->currentText(), QStringLiteral("(local)"));
        QCOMPARE(answers.texts, QStringList());
    }

    // A server picked from the list connects through its configuration section.
    void registeredServerConnects() {
        harness::Standin s;
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("freetds.conf"));
        WriteFile(conf, QStringLiteral("[global]\n\ttds version = 7.4\n[Velm-Test]\n\thost = 127.0.0.1\n\tport = %1\n")
                            .arg(s.port())
                            .toUtf8());
        qputenv("FREETDSCONF", conf.toLocal8Bit());
        const QString system = dir.filePath(QStringLiteral("none.conf"));
        TfmMain fm;
        fm.ServerRegistryFactory = [system] {
            return std::unique_ptr<TServerRegistry>(new TFreeTdsServerRegistry(FreeTdsConfigFiles(system)));
        };
        OpenServerPage(fm, &s);
        fm.cbNameServ->setEditText(QStringLiteral("(local)"));
        modal::Answerer answers;
        DropDownAndChoose(fm.cbNameServ, 0);
        QCOMPARE(fm.cbNameServ->currentText(), QStringLiteral("Velm-Test"));
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(answers.texts, QStringList());
        QVERIFY2(ListsTheServer(fm.cbDataBase, s), qPrintable(Items(fm.cbDataBase).join(u' ')));
    }

    // A registered server keeps its section's encryption: "encryption = require" refuses a server
    // without TLS before the login; with the section's "ca file" a server with TLS is verified and
    // serves the list. The proxy between them sees no login and no password in the clear.
    void registeredServerKeepsItsEncryption() {
        VELM_QSKIP_ON_REAL_SERVER("the stand-in's TLS options and trace");
        harness::TestCertificates certs;
        for (const bool offers : {false, true}) {
            harness::StandinOptions options;
            if (offers) options.extraArgs = {"--tls-cert", certs.server, "--tls-key", certs.serverKey};
            harness::Standin s(options);
            harness::TdsProxy proxy(s.port());
            QTemporaryDir dir;
            const QString conf = dir.filePath(QStringLiteral("freetds.conf"));
            QString section = QStringLiteral("[Velm-Tls]\n\thost = 127.0.0.1\n\tport = %1\n\ttds version = 7.4\n"
                                             "\tencryption = require\n")
                                  .arg(proxy.port());
            if (offers) section += QStringLiteral("\tca file = %1\n").arg(QString::fromStdString(certs.ca));
            WriteFile(conf, section.toUtf8());
            qputenv("FREETDSCONF", conf.toLocal8Bit());
            TfmMain fm;
            OpenServerPage(fm, &s);
            fm.cbNameServ->setEditText(QStringLiteral("Velm-Tls"));
            modal::Answerer answers;
            DropDownAndChoose(fm.cbDataBase);
            if (offers) {
                QCOMPARE(answers.texts, QStringList());
                QCOMPARE(Items(fm.cbDataBase), QStringList({kRefresh, kNewDb}) + ServerDatabases(s));
            } else {
                QCOMPARE(answers.texts, QStringList{kServerError});
                QVERIFY(s.readTrace().find("LOGIN ") == std::string::npos);
            }
            const std::vector<std::string> streams = proxy.clientStreams();
            QVERIFY(!streams.empty());
            for (const std::string& stream : streams) {
                QVERIFY2(!harness::HasClearLogin(stream), harness::DescribeStream(stream).c_str());
                QVERIFY(stream.find(harness::ObfuscatedPassword(s.password())) == std::string::npos);
            }
        }
    }

    // --- Authentication switch -------------------------------------------------------------------

    void authenticationSwitch() {
        TfmMain fm;
        OpenServerPage(fm, nullptr);
        fm.edPassword->setText(QStringLiteral("kept"));
        const QColor window = QApplication::palette().color(QPalette::Base);
        const QColor face = QApplication::palette().color(QPalette::Button);
        QVERIFY(window != face);
        QTest::mouseClick(fm.rbUserNT, Qt::LeftButton, {}, QPoint(6, fm.rbUserNT->height() / 2));
        QVERIFY(fm.rbUserNT->isChecked());
        for (QLineEdit* edit : {fm.edUserName, fm.edPassword}) {
            QVERIFY(!edit->isEnabled());
            QCOMPARE(edit->palette().color(QPalette::Disabled, QPalette::Base), face);
        }
        QCOMPARE(fm.edUserName->text(), QStringLiteral("sa"));
        QCOMPARE(fm.edPassword->text(), QStringLiteral("kept"));
        QTest::mouseClick(fm.rbUSerSQL, Qt::LeftButton, {}, QPoint(6, fm.rbUSerSQL->height() / 2));
        for (QLineEdit* edit : {fm.edUserName, fm.edPassword}) {
            QVERIFY(edit->isEnabled());
            QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Base), window);
        }
        QCOMPARE(fm.edPassword->text(), QStringLiteral("kept"));
    }

    // --- Database list ---------------------------------------------------------------------------

    // The list holds the databases an installation may go into: never master, model, msdb or tempdb,
    // a snapshot, an offline database, nor one the login cannot open (another login's, for a login
    // without sysadmin).
    void databaseListFilled_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("sysadmin") << "sa" << QStringList{"Alpha", "Mine", "Zeta"};
        QTest::newRow("dbcreator") << "creator" << QStringList{"Mine"};
        QTest::newRow("public") << "plain" << QStringList();
    }

    void databaseListFilled() {
        VELM_QSKIP_ON_REAL_SERVER("the logins of its logins file and their roles");
        QFETCH(QString, login);
        QFETCH(QStringList, listed);
        harness::StandinOptions options;
        options.logins = {{"sa", harness::RandomPassword()},
                          {"creator", harness::RandomPassword()},
                          {"plain", harness::RandomPassword()}};
        options.roles = {{"creator", "dbcreator"}, {"plain", "public"}};
        harness::Standin s(options);
        Execute(s, QStringLiteral("CREATE DATABASE [Zeta]"));
        Execute(s, QStringLiteral("CREATE DATABASE [Alpha]"));
        Execute(s, QStringLiteral("CREATE DATABASE [Shot] ON (NAME = [Alpha], FILENAME = 'C:\\Data\\Shot.ss') "
                                  "AS SNAPSHOT OF [Alpha]"));
        Execute(s, QStringLiteral("CREATE DATABASE [Away]"));
        Execute(s, QStringLiteral("ALTER DATABASE [Away] SET OFFLINE"));
        QVERIFY(ServerDatabases(s).contains(QStringLiteral("Shot")));
        {
            DatabaseQuery q(BuildConnectionString(Server(s), QStringLiteral("master"), false, QStringLiteral("creator"),
                                                  QString::fromStdString(s.password("creator"))));
            q.ExecuteStatement(QStringLiteral("CREATE DATABASE [Mine]"));
        }
        TfmMain fm;
        OpenServerPage(fm, &s);
        fm.edUserName->setText(login);
        fm.edPassword->setText(QString::fromStdString(s.password(login.toStdString())));
        modal::Answerer answers;
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(Items(fm.cbDataBase), QStringList({kRefresh, kNewDb}) + listed);
        QCOMPARE(fm.cbDataBase->currentIndex(), -1);
        QCOMPARE(fm.cbDataBase->currentText(), QString());
        QCOMPARE(answers.texts, QStringList());
        QVERIFY(!fm.qrDbList);  // released after use
    }

    // SQL Database has no HAS_DBACCESS: there the list asks without it and holds every online database
    // but master.
    void databaseListOnSqlDatabase() {
        VELM_QSKIP_ON_REAL_SERVER("its --edition option and its trace");
        harness::StandinOptions options;
        options.extraArgs = {"--edition", "azure-sql-database"};
        harness::Standin s(options);
        Execute(s, QStringLiteral("CREATE DATABASE [Alpha]"));
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(answers.texts, QStringList());
        QCOMPARE(Items(fm.cbDataBase), QStringList({kRefresh, kNewDb, "Alpha"}));
        QStringList lists;
        for (const QString& line : QString::fromStdString(s.readTrace()).split(u'\n'))
            if (line.contains(QLatin1String("FROM sys.databases"))) lists << line;
        QCOMPARE(lists.size(), 1);
        QVERIFY2(!lists[0].contains(QLatin1String("HAS_DBACCESS")), qPrintable(lists[0]));
    }

    // A listed database whose name would change the schema script is refused at Next, with the
    // focus on the list; the new-database dialog's filter turns a typed ']' into '_'.
    void listedNameThatWouldChangeTheScriptIsRefused() {
        VELM_QSKIP_ON_REAL_SERVER("it makes a database whose name the harness cannot drop");
        harness::Standin s;
        Execute(s, QStringLiteral("CREATE DATABASE [Victim]];DELETE FROM verchanges;--]"));
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        QString focusAtMessage;
        answers.choose = [&](const QString&) {
            focusAtMessage = fm.focusWidget() ? fm.focusWidget()->objectName() : QString();
            return QStringLiteral("OK");
        };
        DropDownAndChoose(fm.cbDataBase);
        const int bad = fm.cbDataBase->findText(QStringLiteral("Victim];DELETE FROM verchanges;--"));
        QVERIFY(bad >= 2);
        DropDownAndChoose(fm.cbDataBase, bad);
        fm.btnNext->click();
        QCOMPARE(answers.texts, QStringList{QStringLiteral("Имя базы данных «Victim];DELETE FROM verchanges;--» "
                                                           "не подходит для установки: в нём есть символ ].")});
        QCOMPARE(focusAtMessage, QStringLiteral("cbDataBase"));
        QCOMPARE(fm.PC->currentWidget(), fm.tshServer);

        TfmMakeBD dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        dlg.edName->clear();
        QTest::keyClicks(dlg.edName, QStringLiteral("a]b"));
        QCOMPARE(dlg.edName->text(), QStringLiteral("a_b"));
    }

    // A server name that no connection could carry as typed is refused with the reason, the field
    // focused, before anything reaches a server.
    void valuesNoConnectionCanCarryAreRefusedWithTheReason() {
        harness::Standin s;
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        QStringList focus;
        answers.choose = [&](const QString&) {
            focus << (fm.focusWidget() ? fm.focusWidget()->objectName() : QString());
            return QStringLiteral("OK");
        };
        fm.cbNameServ->setEditText(Server(s) + QStringLiteral(";PORT=1"));
        DropDownAndChoose(fm.cbDataBase);
        fm.cbNameServ->setEditText(Server(s) + QStringLiteral("\tPort = 1"));
        fm.edPassword->setFocus();
        fm.btnChkConnect->click();
        QCOMPARE(answers.texts,
                 QStringList({QStringLiteral("Имя сервера «%1;PORT=1» содержит недопустимый символ «;»; соединение не "
                                             "выполнялось.")
                                  .arg(Server(s)),
                              QStringLiteral("Имя сервера «%1?PORT = 1» содержит недопустимый символ с кодом 9; "
                                             "соединение не выполнялось.")
                                  .arg(Server(s))}));
        QCOMPARE(focus, QStringList({QStringLiteral("cbNameServ"), QStringLiteral("cbNameServ")}));
        if (!s.real()) QVERIFY(!QString::fromStdString(s.readTrace()).contains(QLatin1String("LOGIN")));
    }

    void databaseListWithWrongPasswordThenCorrected() {
        harness::Standin s;
        TfmMain fm;
        OpenServerPage(fm, &s);
        fm.edPassword->setText(Password(s) + QStringLiteral("x"));
        modal::Answerer answers;
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(answers.texts, QStringList{kServerError});
        QCOMPARE(answers.titles, QStringList{QStringLiteral("Ошибка")});
        QCOMPARE(fm.cbDataBase->count(), 0);
        QVERIFY(!QGuiApplication::overrideCursor());
        fm.edPassword->setText(Password(s));
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(answers.texts.size(), 1);
        QVERIFY2(ListsTheServer(fm.cbDataBase, s), qPrintable(Items(fm.cbDataBase).join(u' ')));
    }

    // With the detail switch the page's messages are followed by the server's reason: a refused
    // login when the list is filled, a database the login may not open at the connection test.
    void serverReasonsFollowWithTheDetailSwitch() {
        VELM_QSKIP_ON_REAL_SERVER("the logins of its logins file and their roles");
        harness::StandinOptions options;
        options.logins = {{"sa", harness::RandomPassword()}, {"plain", harness::RandomPassword()}};
        options.roles = {{"plain", "public"}};
        harness::Standin s(options);
        Execute(s, QStringLiteral("CREATE DATABASE [Others]"));
        TfmMain fm;
        fm.DetailSwitch = true;
        OpenServerPage(fm, &s);
        fm.edUserName->setText(QStringLiteral("plain"));
        fm.edPassword->setText(QStringLiteral("wrong-") + QString::fromStdString(s.password("plain")));
        modal::Answerer answers;
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(answers.texts.size(), 2);
        QCOMPARE(answers.texts[0], kServerError);
        QVERIFY2(answers.texts[1].contains(QLatin1String("Login failed for user 'plain'.")),
                 qPrintable(answers.texts[1]));
        fm.edPassword->setText(QString::fromStdString(s.password("plain")));
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(Items(fm.cbDataBase), QStringList({kRefresh, kNewDb}));
        answers.texts.clear();
        fm.cbDataBase->addItem(QStringLiteral("Others"));  // as if listed before it was taken from the login
        fm.cbDataBase->setCurrentIndex(2);
        fm.btnChkConnect->click();
        QCOMPARE(answers.texts.size(), 2);
        QCOMPARE(answers.texts[0], QStringLiteral("Ошибка при подключении к указанной базе данных!"));
        QVERIFY2(answers.texts[1].contains(QLatin1String("Cannot open database \"Others\" requested by the login.")),
                 qPrintable(answers.texts[1]));
    }

    // The list stays as filled when the server changes; only the refresh entry reloads it.
    void refreshEntryAndChangedServer() {
        harness::Standin s;
        Execute(s, QStringLiteral("CREATE DATABASE [%1]").arg(TestName("First")));
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        DropDownAndChoose(fm.cbDataBase);
        DropDownAndChoose(fm.cbDataBase, 2);
        const QString chosen = fm.cbDataBase->currentText();
        QVERIFY(!chosen.isEmpty());

        const QString added = TestName("Added");
        Execute(s, QStringLiteral("CREATE DATABASE [%1]").arg(added));
        DropDownAndChoose(fm.cbDataBase, 0);
        QVERIFY(Items(fm.cbDataBase).contains(added));
        QCOMPARE(fm.cbDataBase->currentIndex(), -1);

        DropDownAndChoose(fm.cbDataBase, 3);
        const QString chosenNow = fm.cbDataBase->currentText();
        const QStringList before = Items(fm.cbDataBase);
        fm.cbNameServ->setEditText(QStringLiteral("127.0.0.1,%1").arg(harness::UnusedPort()));
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(Items(fm.cbDataBase), before);
        QCOMPARE(fm.cbDataBase->currentText(), chosenNow);
        QCOMPARE(answers.texts, QStringList());

        DropDownAndChoose(fm.cbDataBase, 0);
        QCOMPARE(answers.texts, QStringList{kServerError});
        QCOMPARE(fm.cbDataBase->count(), 0);
    }

    // --- New database ----------------------------------------------------------------------------

    void newDatabaseDialogInitialState() {
        TfmMakeBD dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Создание новой базы данных"));
        QCOMPARE(dlg.size(), QSize(276, 173));
        QCOMPARE(QApplication::focusWidget(), dlg.edName);
        QCOMPARE(dlg.edName->text(), QStringLiteral("VelmVUS2"));
        QCOMPARE(dlg.edName->selectedText(), QStringLiteral("VelmVUS2"));
        QCOMPARE(dlg.edData->text(), QStringLiteral("2"));
        QCOMPARE(dlg.edLog->text(), QStringLiteral("2"));
        QCOMPARE(dlg.udData->Position(), 2);
        QCOMPARE(dlg.udLog->Position(), 2);
        QCOMPARE(dlg.edData->EditStyle(), aesInteger);
        QCOMPARE(dlg.edData->Alignment(), taRightJustify);
        QCOMPARE(dlg.edLog->maxLength(), 5);
        QVERIFY(dlg.btnMake->isDefault());

        // The name's filter: blanks and both quotes become underscores; at most 20 characters typed.
        QTest::keyClicks(dlg.edName, QStringLiteral("a b\"c'd"));
        QCOMPARE(dlg.edName->text(), QStringLiteral("a_b_c_d"));
        QTest::keyClicks(dlg.edName, QStringLiteral("0123456789ABCDEFGHIJ"));
        QCOMPARE(dlg.edName->text().size(), 20);
        // The spinner writes its position into the edit; digits only in the edit.
        dlg.udData->Step(1);
        QCOMPARE(dlg.edData->text(), QStringLiteral("3"));
        dlg.edLog->selectAll();
        QTest::keyClicks(dlg.edLog, QStringLiteral("-1x5"));
        QCOMPARE(dlg.edLog->text(), QStringLiteral("15"));
    }

    void validation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        const QString noName = QStringLiteral("Не указано имя базы данных!");
        const QString noData =
            QStringLiteral("Не указан начальный размер файла данных БД!\rРекомендуемое знечение 2 МБ.");
        const QString noLog =
            QStringLiteral("Не указан начальный размер хжурнала изменений данных БД!\rРекомендуемое знечение 2 МБ.");
        // clang-format off
        QTest::newRow("everything empty") << "" << "" << "" << noName << "edName";
        QTest::newRow("name only empty") << "" << "2" << "2" << noName << "edName";
        QTest::newRow("both sizes empty") << "Db" << "" << "" << noData << "edData";
        QTest::newRow("log size empty") << "Db" << "2" << "" << noLog << "edLog";
        // clang-format on
    }

    void validation() {
        QFETCH(QString, name);
        QFETCH(QString, data);
        QFETCH(QString, log);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        TfmMakeBD dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        dlg.edName->setText(name);
        dlg.edData->setText(data);
        dlg.edLog->setText(log);
        dlg.btnMake->setFocus();
        modal::Answerer answers;
        QString focusAtMessage;
        answers.choose = [&](const QString&) {
            focusAtMessage = dlg.focusWidget()->objectName();
            return QStringLiteral("OK");
        };
        dlg.btnMake->click();
        QCOMPARE(answers.texts, QStringList{message});
        QCOMPARE(focusAtMessage, focus);
        QVERIFY(dlg.isVisible());
    }

    // On a server whose default collation has code page 1251 the statement is as it always was; on
    // one with a Latin default the new database is given a Cyrillic collation.
    void newDatabaseCreatedAndSelected_data() {
        QTest::addColumn<QString>("serverCollation");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("collation");
        // clang-format off
        QTest::newRow("Cyrillic default") << "Cyrillic_General_CI_AS" << "New_Db_Log.ldf', SIZE = 2)"
                                          << "Cyrillic_General_CI_AS";
        QTest::newRow("Latin default") << "SQL_Latin1_General_CP1_CI_AS"
                                       << "New_Db_Log.ldf', SIZE = 2) COLLATE Cyrillic_General_CI_AS"
                                       << "Cyrillic_General_CI_AS";
        // clang-format on
    }

    void newDatabaseCreatedAndSelected() {
        VELM_QSKIP_ON_REAL_SERVER("its --collation option and its trace");
        QFETCH(QString, serverCollation);
        QFETCH(QString, ending);
        QFETCH(QString, collation);
        harness::StandinOptions options;
        options.extraArgs = {"--collation", serverCollation.toStdString()};
        harness::Standin s(options);
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        int dialogs = 0;
        answers.other = [&](QWidget* w) {
            ++dialogs;
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            QTest::keyClicks(dlg->edName, QStringLiteral("New Db"));  // replaces the selected text
            dlg->btnMake->click();
        };
        DropDownAndChoose(fm.cbDataBase);
        DropDownAndChoose(fm.cbDataBase, 1);
        QCOMPARE(dialogs, 1);
        QCOMPARE(answers.texts, QStringList());
        QCOMPARE(fm.cbDataBase->currentText(), QStringLiteral("New_Db"));
        QVERIFY(fm.cbDataBase->currentIndex() >= 2);
        QCOMPARE(Items(fm.cbDataBase), QStringList({kRefresh, kNewDb}) + ServerDatabases(s));
        const QStringList created = CreateStatements(s);
        QCOMPARE(created.size(), 1);
        QVERIFY2(created[0].contains(QLatin1String("CREATE DATABASE [New_Db] ON (NAME = [New_Db], FILENAME = '")),
                 qPrintable(created[0]));
        // The stand-in's model is 8 MB, as on SQL Server 2016 and later: the data file starts there.
        QVERIFY2(created[0].contains(QLatin1String("New_Db.mdf', SIZE = 8) LOG ON (NAME = [New_Db_Log], FILENAME = '")),
                 qPrintable(created[0]));
        QVERIFY2(created[0].endsWith(ending), qPrintable(created[0]));
        DatabaseQuery q(MasterConnection(s));
        q.OpenRowset(QStringLiteral("SELECT DATABASEPROPERTYEX('New_Db', 'Collation')"));
        QCOMPARE(q.fieldText(0), collation);
    }

    // On a case-sensitive server "sales", "Sales" and "SALES" are three databases: the new one is
    // selected by its exact name.
    void newDatabaseSelectedByItsExactName() {
        VELM_QSKIP_ON_REAL_SERVER("its --collation option");
        harness::StandinOptions options;
        options.extraArgs = {"--collation", "Cyrillic_General_CS_AS"};
        harness::Standin s(options);
        // Files of their own: Windows, where the server keeps them, would take sales.mdf for Sales.mdf.
        for (const auto& [name, file] : {std::pair{"sales", "lower"}, std::pair{"SALES", "upper"}})
            Execute(s, QStringLiteral("CREATE DATABASE [%1] ON (NAME = [%1], FILENAME = 'D:\\Other\\%2.mdf') "
                                      "LOG ON (NAME = [%1_Log], FILENAME = 'D:\\Other\\%2_Log.ldf')")
                           .arg(QLatin1String(name), QLatin1String(file)));
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        answers.other = [&](QWidget* w) {
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            dlg->edName->setText(QStringLiteral("Sales"));
            dlg->btnMake->click();
        };
        DropDownAndChoose(fm.cbDataBase);
        DropDownAndChoose(fm.cbDataBase, 1);
        QCOMPARE(answers.texts, QStringList());
        const QStringList items = Items(fm.cbDataBase);
        QVERIFY2(items.contains(QStringLiteral("sales")) && items.contains(QStringLiteral("SALES")),
                 qPrintable(items.join(u' ')));
        QCOMPARE(fm.cbDataBase->currentText(), QStringLiteral("Sales"));
    }

    // Cancelling in any of the three ways leaves the command entry selected; closing the list
    // again on it opens the dialog again.
    void newDatabaseCancelled_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Отменить") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close";
    }

    void newDatabaseCancelled() {
        QFETCH(QString, how);
        harness::Standin s;
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        int dialogs = 0;
        answers.other = [&](QWidget* w) {
            ++dialogs;
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            dlg->edName->setText(QStringLiteral("NotMade"));
            if (how == QLatin1String("button"))
                dlg->Button2->click();
            else if (how == QLatin1String("escape"))
                QTest::keyClick(dlg->edName, Qt::Key_Escape);
            else
                dlg->close();
        };
        DropDownAndChoose(fm.cbDataBase);
        const QStringList before = Items(fm.cbDataBase);
        DropDownAndChoose(fm.cbDataBase, 1);
        QCOMPARE(dialogs, 1);
        QCOMPARE(fm.cbDataBase->currentIndex(), 1);
        QCOMPARE(fm.cbDataBase->currentText(), kNewDb);
        QCOMPARE(Items(fm.cbDataBase), before);
        DropDownAndChoose(fm.cbDataBase);
        QCOMPARE(dialogs, 2);
        if (!s.real()) QCOMPARE(CreateStatements(s), QStringList());
        QCOMPARE(answers.texts, QStringList());
    }

    // The dialog's own result for each way of cancelling: 2, as "Отменить" gives.
    void cancelledDialogResult_data() { newDatabaseCancelled_data(); }
    void cancelledDialogResult() {
        QFETCH(QString, how);
        TfmMakeBD dlg;
        QTimer::singleShot(0, &dlg, [&] {
            if (how == QLatin1String("button"))
                dlg.Button2->click();
            else if (how == QLatin1String("escape"))
                QTest::keyClick(dlg.edName, Qt::Key_Escape);
            else
                dlg.close();
        });
        QCOMPARE(dlg.exec(), int(mrCancel));
        QCOMPARE(dlg.result(), int(mrCancel));
    }

    void newDatabaseWithExistingName() {
        harness::Standin s;
        const QString taken = TestName("Taken");
        Execute(s, QStringLiteral("CREATE DATABASE [%1]").arg(taken));
        QString name = QStringLiteral("unchanged");
        bool stayedOpen = false;
        QString keptName;
        modal::Answerer answers;
        answers.other = [&](QWidget* w) {
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            dlg->edName->setText(s.real() ? taken : QStringLiteral("taken"));
            dlg->btnMake->click();  // the creation error is answered by the answerer
            stayedOpen = dlg->isVisible();
            keptName = dlg->edName->text();
            dlg->Button2->click();
        };
        QVERIFY(!CreateNewDatabase(MasterConnection(s), name));
        QCOMPARE(answers.texts, QStringList{kCreateError});
        QVERIFY(stayedOpen);
        QCOMPARE(keptName, s.real() ? taken : QStringLiteral("taken"));
        QCOMPARE(name, QString());
    }

    // Sizes come from the spinners: a text they refuse leaves their last position.
    void sizesFromTheSpinners_data() {
        QTest::addColumn<QString>("dataText");
        QTest::addColumn<int>("steps");  // arrow steps on the log spinner
        QTest::addColumn<QString>("sizes");
        // The data spinner starts at the stand-in's model size, 8 MB.
        QTest::newRow("zero typed") << "0" << 0
                                    << "SIZE = 8) LOG ON (NAME = [Sized_Log], FILENAME = '%1Sized_Log.ldf', SIZE = 2)";
        QTest::newRow("40000 typed") << "40000" << 0
                                     << "SIZE = 8) LOG ON (NAME = [Sized_Log], FILENAME = '%1Sized_Log.ldf', SIZE = 2)";
        QTest::newRow("1500 typed, log raised")
            << "1500" << 3 << "SIZE = 1500) LOG ON (NAME = [Sized_Log], FILENAME = '%1Sized_Log.ldf', SIZE = 5)";
    }

    void sizesFromTheSpinners() {
        VELM_QSKIP_ON_REAL_SERVER("its --master-file option and its trace");
        QFETCH(QString, dataText);
        QFETCH(int, steps);
        QFETCH(QString, sizes);
        harness::StandinOptions options;
        options.masterFile = "D:\\SQL\\Data\\master.mdf";
        harness::Standin s(options);
        QString name;
        modal::Answerer answers;
        answers.other = [&](QWidget* w) {
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            dlg->edName->setText(QStringLiteral("Sized"));
            dlg->edData->setText(dataText);
            dlg->udLog->Step(steps);
            dlg->btnMake->click();
        };
        QVERIFY(CreateNewDatabase(MasterConnection(s), name));
        QCOMPARE(name, QStringLiteral("Sized"));
        QCOMPARE(answers.texts, QStringList());
        const QStringList created = CreateStatements(s);
        QCOMPARE(created.size(), 1);
        const QString expected = QStringLiteral("CREATE DATABASE [Sized] ON (NAME = [Sized], FILENAME = "
                                                "'D:\\SQL\\Data\\Sized.mdf', ") +
                                 sizes.arg(QStringLiteral("D:\\SQL\\Data\\"));
        QCOMPARE(created[0], expected);
    }

    // The data size starts at the server's minimum, model's data file, when that is above 2 MB; a size
    // below it is refused with a message naming it, the focus on the size, before anything is sent.
    void dataSizeMinimum_data() {
        QTest::addColumn<QString>("modelSize");  // the stand-in's --model-size
        QTest::addColumn<QString>("offered");    // the data size the dialog opens with
        QTest::addColumn<QString>("typed");      // typed over it; "-" leaves it
        QTest::addColumn<QString>("message");    // empty: created
        QTest::addColumn<int>("size");           // the data file's size sent
        const QString noData =
            QStringLiteral("Не указан начальный размер файла данных БД!\rРекомендуемое знечение 8 МБ.");
        // clang-format off
        QTest::newRow("2016 model, as offered")  << "8"   << "8" << "-" << "" << 8;
        QTest::newRow("2016 model, 4 typed")     << "8"   << "8" << "4" << DataSizeTooSmallMessage(8) << 0;
        QTest::newRow("2016 model, 9 typed")     << "8"   << "8" << "9" << "" << 9;
        QTest::newRow("2016 model, size empty")  << "8"   << "8" << ""  << noData << 0;
        QTest::newRow("2014 model, 2 typed")     << "3,1" << "3" << "2" << DataSizeTooSmallMessage(3) << 0;
        QTest::newRow("1 MB model, 1 typed")     << "1"   << "2" << "1" << "" << 1;
        // clang-format on
    }

    void dataSizeMinimum() {
        VELM_QSKIP_ON_REAL_SERVER("its --model-size option and its trace");
        QFETCH(QString, modelSize);
        QFETCH(QString, offered);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(int, size);
        harness::StandinOptions options;
        options.extraArgs = {"--model-size", modelSize.toStdString()};
        harness::Standin s(options);
        modal::Answerer answers;
        QString opened, focusAtMessage;
        bool stayedOpen = false;
        TfmMakeBD* dlg = nullptr;
        answers.choose = [&](const QString&) {
            focusAtMessage = dlg && dlg->focusWidget() ? dlg->focusWidget()->objectName() : QString();
            return QStringLiteral("OK");
        };
        answers.other = [&](QWidget* w) {
            dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            opened = dlg->edData->text();
            dlg->edName->setText(QStringLiteral("Sized"));
            if (typed != QLatin1String("-")) dlg->edData->setText(typed);
            dlg->btnMake->click();
            stayedOpen = dlg->isVisible();
            if (stayedOpen) dlg->Button2->click();
            dlg = nullptr;
        };
        QString name;
        QCOMPARE(CreateNewDatabase(MasterConnection(s), name), message.isEmpty());
        QCOMPARE(opened, offered);
        QCOMPARE(stayedOpen, !message.isEmpty());
        const QStringList created = CreateStatements(s);
        if (message.isEmpty()) {
            QCOMPARE(answers.texts, QStringList());
            QCOMPARE(created.size(), 1);
            QVERIFY2(created[0].contains(QStringLiteral("Sized.mdf', SIZE = %1) LOG ON").arg(size)),
                     qPrintable(created[0]));
        } else {
            QCOMPARE(answers.texts, QStringList{message});
            QCOMPARE(focusAtMessage, QStringLiteral("edData"));
            QCOMPARE(created, QStringList());
        }
    }

    // The dialog on each edition the stand-in plays and with each server role of the login: the
    // statement it sends, whether the sizes apply, and, with the detail switch, the server's reason
    // after the creation message.
    void editionsAndRoles_data() {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("sizes");         // the size fields are enabled
        QTest::addColumn<QString>("statement");  // the start of the CREATE DATABASE sent
        QTest::addColumn<QStringList>("texts");  // what is shown
        const QString fileList = QStringLiteral("CREATE DATABASE [Made] ON (NAME = [Made], FILENAME = '");
        // clang-format off
        QTest::newRow("enterprise, sysadmin")       << "enterprise" << "sysadmin" << true << fileList << QStringList();
        QTest::newRow("standard, dbcreator")        << "standard" << "dbcreator" << true << fileList << QStringList();
        QTest::newRow("express, dbcreator")         << "express" << "dbcreator" << true << fileList << QStringList();
        QTest::newRow("SQL Database, dbcreator")    << "azure-sql-database" << "dbcreator" << false
                                                    << "CREATE DATABASE [Made]" << QStringList();
        QTest::newRow("Managed Instance, sysadmin") << "managed-instance" << "sysadmin" << false
                                                    << "CREATE DATABASE [Made]" << QStringList();
        QTest::newRow("developer, public")          << "developer" << "public" << true << fileList
            << QStringList{kCreateError, "[FreeTDS][SQL Server]CREATE DATABASE permission denied in database 'master'."};
        // clang-format on
    }

    void editionsAndRoles() {
        VELM_QSKIP_ON_REAL_SERVER("its --edition option and the roles of its logins file");
        QFETCH(QString, edition);
        QFETCH(QString, role);
        QFETCH(bool, sizes);
        QFETCH(QString, statement);
        QFETCH(QStringList, texts);
        harness::StandinOptions options;
        options.logins = {{"sa", harness::RandomPassword()}, {"tester", harness::RandomPassword()}};
        options.roles = {{"tester", role.toStdString()}};
        options.extraArgs = {"--edition", edition.toStdString()};
        harness::Standin s(options);
        modal::Answerer answers;
        bool sizesEnabled = false;
        answers.other = [&](QWidget* w) {
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            sizesEnabled = dlg->edData->isEnabled() && dlg->udData->isEnabled() && dlg->edLog->isEnabled();
            dlg->edName->setText(QStringLiteral("Made"));
            dlg->btnMake->click();
            if (dlg->isVisible()) dlg->Button2->click();
        };
        QString name;
        const bool made = CreateNewDatabase(BuildConnectionString(Server(s), QStringLiteral("master"), false,
                                                                  QStringLiteral("tester"),
                                                                  QString::fromStdString(s.password("tester"))),
                                            name, true);
        QCOMPARE(made, texts.isEmpty());
        QCOMPARE(sizesEnabled, sizes);
        QCOMPARE(answers.texts.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY2(answers.texts[i].startsWith(texts[i]), qPrintable(answers.texts[i]));
        const QStringList created = CreateStatements(s);
        QCOMPARE(created.size(), 1);
        QVERIFY2(sizes ? created[0].startsWith(statement) : created[0] == statement, qPrintable(created[0]));
    }

    // The folder of master's file, wherever it lies; names with "]" and "'" stay one statement. When
    // master lists no files, the instance's default data and log folders.
    void folderAndQuoting_data() {
        QTest::addColumn<QString>("masterFile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("statement");
        // clang-format off
        QTest::newRow("Windows path") << "D:\\SQL\\Data\\master.mdf" << "Sales"
            << "CREATE DATABASE [Sales] ON (NAME = [Sales], FILENAME = 'D:\\SQL\\Data\\Sales.mdf', SIZE = 8) "
               "LOG ON (NAME = [Sales_Log], FILENAME = 'D:\\SQL\\Data\\Sales_Log.ldf', SIZE = 2)";
        QTest::newRow("Linux path") << "/var/opt/mssql/data/master.mdf" << "Sales"
            << "CREATE DATABASE [Sales] ON (NAME = [Sales], FILENAME = '/var/opt/mssql/data/Sales.mdf', SIZE = 8) "
               "LOG ON (NAME = [Sales_Log], FILENAME = '/var/opt/mssql/data/Sales_Log.ldf', SIZE = 2)";
        QTest::newRow("no file listed by sp_helpfile") << "" << "Sales"
            << "CREATE DATABASE [Sales] ON (NAME = [Sales], FILENAME = 'E:\\Data\\Sales.mdf', SIZE = 2) "
               "LOG ON (NAME = [Sales_Log], FILENAME = 'F:\\Log\\Sales_Log.ldf', SIZE = 2)";
        QTest::newRow("pasted bracket and quote") << "C:\\Data\\master.mdf" << "a]b'c"
            << "CREATE DATABASE [a]]b'c] ON (NAME = [a]]b'c], FILENAME = 'C:\\Data\\a]b''c.mdf', SIZE = 8) "
               "LOG ON (NAME = [a]]b'c_Log], FILENAME = 'C:\\Data\\a]b''c_Log.ldf', SIZE = 2)";
        // clang-format on
    }

    void folderAndQuoting() {
        VELM_QSKIP_ON_REAL_SERVER("its master file options and its trace");
        QFETCH(QString, masterFile);
        QFETCH(QString, name);
        QFETCH(QString, statement);
        harness::StandinOptions options;
        options.masterFile = masterFile.toStdString();
        // An empty sp_helpfile result: the login sees no files at all, so model's size is not known
        // either, and the dialog starts at 2 MB, on a server whose model is that small.
        if (masterFile.isEmpty())
            options.extraArgs = {"--no-master-files", "--default-data-path", "E:\\Data", "--default-log-path",
                                 "F:\\Log\\",         "--model-size",        "2"};
        harness::Standin s(options);
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        answers.other = [&](QWidget* w) {
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            dlg->edName->setText(name);  // as pasted: the key filter does not see it
            dlg->btnMake->click();
        };
        DropDownAndChoose(fm.cbDataBase);
        DropDownAndChoose(fm.cbDataBase, 1);
        QCOMPARE(answers.texts, QStringList());
        QCOMPARE(CreateStatements(s), QStringList{statement});
        QCOMPARE(fm.cbDataBase->currentText(), name);
        QVERIFY(ServerDatabases(s).contains(name));
    }

    // --- Connection test -------------------------------------------------------------------------

    void connectionTest_data() {
        QTest::addColumn<int>("select");  // index in the list; -1 none
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("database selected") << 2 << true << true;
        QTest::newRow("nothing selected: empty database name") << -1 << true << true;
        QTest::newRow("new-database entry: no such database") << 1 << true << false;
        QTest::newRow("wrong password") << 2 << false << false;
    }

    void connectionTest() {
        QFETCH(int, select);
        QFETCH(bool, rightPassword);
        QFETCH(bool, succeeds);
        harness::Standin s;
        TfmMain fm;
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        DropDownAndChoose(fm.cbDataBase);
        fm.cbDataBase->setCurrentIndex(select);
        if (!rightPassword) fm.edPassword->setText(QStringLiteral("wrong-") + Password(s));
        fm.btnChkConnect->click();
        QCOMPARE(answers.texts,
                 QStringList{succeeds ? QStringLiteral("Проверка подключения успешно завершена!")
                                      : QStringLiteral("Ошибка при подключении к указанной базе данных!")});
        QCOMPARE(answers.titles, QStringList{succeeds ? QStringLiteral("Информация") : QStringLiteral("Ошибка")});
        if (select == 1 && !s.real())
            QVERIFY(QString::fromStdString(s.readTrace()).contains(QStringLiteral("database=") + kNewDb));
    }

    // --- The whole wizard ------------------------------------------------------------------------

    void wholeWizardWithANewDatabase() {
        harness::Standin s;
        const QString name = s.real() ? TestName("VelmVUS2") : QStringLiteral("VelmVUS2");
        TfmMain fm;
        fm.ProgramFolder = QStringLiteral(VELM_DISTRIBUTION_DIR);
        OpenServerPage(fm, &s);
        modal::Answerer answers;
        answers.other = [&](QWidget* w) {
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            if (s.real()) dlg->edName->setText(name);  // else "VelmVUS2" as offered
            QTest::keyClick(dlg->edName, Qt::Key_Return);
        };
        DropDownAndChoose(fm.cbDataBase);
        DropDownAndChoose(fm.cbDataBase, 1);
        QCOMPARE(fm.cbDataBase->currentText(), name);
        fm.btnNext->click();
        QCOMPARE(fm.PC->currentWidget(), fm.tshShowParams);
        QCOMPARE(fm.mmParams->toPlainText().split(QLatin1Char('\n')).last(),
                 QStringLiteral("    База данных: ") + name);
        fm.btnNext->click();
        QTRY_VERIFY_WITH_TIMEOUT(!fm.isVisible(), 300000);
        QCOMPARE(answers.texts, QStringList{InstallText::Success});
        QCOMPARE(fm.pbMain->value(), 2);
    }

    // The same with the keyboard alone: Enter, Tab, typing, Alt+Down and the arrows in the list.
    void wholeWizardByKeyboard() {
        harness::Standin s;
        const QString name = TestName("ByKeys");
        TfmMain fm;
        fm.ProgramFolder = QStringLiteral(VELM_DISTRIBUTION_DIR);
        fm.show();
        QVERIFY(QTest::qWaitForWindowActive(&fm));
        modal::Answerer answers;
        answers.other = [&](QWidget* w) {
            auto* dlg = qobject_cast<TfmMakeBD*>(w);
            QVERIFY(dlg);
            QTest::keyClicks(dlg->edName, name);
            QTest::keyClick(dlg->edName, Qt::Key_Return);
        };
        // Keys go where the wizard's keyboard focus is (the window may not be re-activated yet
        // right after a dialog closed on the offscreen platform).
        const auto key = [&fm](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
            QWidget* target = fm.focusWidget() ? fm.focusWidget() : &fm;
            QTest::keyClick(target, k, m);
        };

        key(Qt::Key_Return);
        QCOMPARE(fm.PC->currentWidget(), fm.tshServer);
        for (int i = 0; i < 3; ++i) key(Qt::Key_Tab);  // Back, Cancel, then the page's first control
        QCOMPARE(QApplication::focusWidget(), fm.cbNameServ);
        key(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(fm.focusWidget(), Server(s));
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), fm.edUserName);
        key(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(fm.focusWidget(), User(s));
        key(Qt::Key_Tab);
        QTest::keyClicks(fm.focusWidget(), Password(s));
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), fm.cbDataBase);
        key(Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(fm.cbDataBase->view()->isVisible());
        QCOMPARE(fm.cbDataBase->itemText(1), kNewDb);
        QTest::keyClick(fm.cbDataBase->view(), Qt::Key_Home);  // the first entry, then the second
        QTest::keyClick(fm.cbDataBase->view(), Qt::Key_Down);
        QTest::keyClick(fm.cbDataBase->view(), Qt::Key_Return);
        QTRY_COMPARE(fm.cbDataBase->currentText(), name);
        QCOMPARE(answers.texts, QStringList());

        key(Qt::Key_Return);
        QCOMPARE(fm.PC->currentWidget(), fm.tshShowParams);
        QCOMPARE(fm.mmParams->toPlainText().split(QLatin1Char('\n')).last(),
                 QStringLiteral("    База данных: ") + name);
        key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!fm.isVisible(), 300000);
        QCOMPARE(answers.texts, QStringList{InstallText::Success});
    }
};

QTEST_MAIN(TestServerPage)
#include "tst_serverpage.moc"
