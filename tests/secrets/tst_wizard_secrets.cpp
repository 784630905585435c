// The password typed into the wizard never shows: not in any message or detail box of the
// installation run, not in what the process writes to its standard output or error, not in any
// file written under the folders it may use (its installation log among them), not in the server's
// request trace or files, and not in the process's command line. Checked on success and on each
// failure path, with and without the detail switch; the log names the run's outcome.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "DatabaseConnection.h"
#include "child_process.h"
#include "fMain.h"
#include "install_support.h"
#include "InstallTexts.h"
#include "misc_fn.h"
#include "modal_helper.h"
#include "standin_harness.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Sends this process's standard output and error to a file while it lives.
class CaptureOutput {
public:
    explicit CaptureOutput(const std::string& path) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = ::dup(1);
        savedErr_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CaptureOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, 1);
        ::dup2(savedErr_, 2);
        ::close(savedOut_);
        ::close(savedErr_);
    }

private:
    int savedOut_, savedErr_;
};

}  // namespace

class TestWizardSecrets : public QObject {
    Q_OBJECT

private slots:
    void passwordNeverShows_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("detail");
        for (const char* what :
             {"success", "wrong-password", "unknown-database", "no-server", "failing-batch", "bad-row"})
            for (bool detail : {false, true})
                QTest::newRow((std::string(what) + (detail ? " with details" : "")).c_str())
                    << QString::fromLatin1(what) << detail;
    }

    void passwordNeverShows() {
        VELM_QSKIP_ON_REAL_SERVER("its logins file holds the password the test makes up and looks for");
        QFETCH(QString, what);
        QFETCH(bool, detail);
        const std::string password = "Pw" + harness::RandomPassword(24);
        harness::StandinOptions so;
        so.logins = {{"sa", what == QLatin1String("wrong-password") ? harness::RandomPassword(24) : password}};
        harness::Standin s(so);
        const std::string dist = install_test::CopyToTemp(install_test::DistributionDir());
        const std::string tmp = harness::MakeTempDir("velm-tmp");
        const std::string captureDir = harness::MakeTempDir("velm-capture");
        const std::string outputPath = captureDir + "/output";
        QString db = install_test::FreshDatabaseName();
        if (what != QLatin1String("wrong-password") && what != QLatin1String("no-server")) {
            if (what == QLatin1String("unknown-database")) {
                db += QStringLiteral("_missing");
            } else {
                DatabaseQuery q(BuildConnectionString(Q(s.server()), QStringLiteral("master"), false,
                                                      QStringLiteral("sa"), Q(password), true));
                q.ExecuteStatement(QStringLiteral("CREATE DATABASE [%1]").arg(db));
            }
        }
        if (what == QLatin1String("failing-batch"))
            install_test::WriteFile(dist + "base.sql",
                                    "CREATE TABLE [dbo].[a] ([x] [int] NULL)\r\nGO\r\nTHIS IS NOT SQL\r\nGO\r\n");
        if (what == QLatin1String("bad-row"))
            install_test::WriteFile(dist + "subj_type.csv",
                                    "id,code,name,parent_id,is_person,sort_no\r\nnot-a-number,ORG,x,,0,10\r\n");
        const QString server = what == QLatin1String("no-server")
                                   ? QStringLiteral("127.0.0.1,%1").arg(harness::UnusedPort())
                                   : Q(s.server());

        const std::string state = harness::MakeTempDir("velm-state");
        const QByteArray oldTmp = qgetenv("TMPDIR");
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        qputenv("TMPDIR", QByteArray::fromStdString(tmp));
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state));
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(Q(tmp));
        TfmMain fm;
        fm.ProgramFolder = Q(dist);
        fm.DetailSwitch = detail;
        modal::Answerer answers;
        {
            CaptureOutput capture(outputPath);
            fm.show();
            QVERIFY(QTest::qWaitForWindowActive(&fm));
            fm.btnNext->click();
            fm.cbNameServ->setEditText(server);
            fm.edUserName->setText(QStringLiteral("sa"));
            fm.edPassword->setText(Q(password));
            fm.cbDataBase->addItems({QStringLiteral("<обновить список>"), QStringLiteral("<новая база данных>"), db});
            fm.cbDataBase->setCurrentIndex(2);
            fm.btnNext->click();
            fm.btnNext->click();
            QEventLoop loop;
            connect(&fm, &QDialog::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            if (fm.isVisible()) loop.exec();
        }
        QDir::setCurrent(oldDir);
        qputenv("TMPDIR", oldTmp);
        qputenv("XDG_STATE_HOME", oldState);
        QVERIFY(!fm.isVisible());
        const std::string output = harness::ReadText(outputPath);
        harness::RemoveTree(captureDir);

        const bool success = what == QLatin1String("success");
        QCOMPARE(answers.texts.contains(InstallText::Success), success);
        // Control: with the detail switch a failure does show the driver's or the loader's details.
        if (detail && !success && what != QLatin1String("no-server") && what != QLatin1String("wrong-password") &&
            what != QLatin1String("unknown-database"))
            QVERIFY2(answers.texts.size() >= 2, qPrintable(answers.texts.join(QStringLiteral(" | "))));
        for (const QString& text : answers.texts) QVERIFY2(!text.contains(Q(password)), qPrintable(text));
        QVERIFY2(!harness::HoldsSecret(output, password), output.c_str());
        QVERIFY(!harness::HoldsSecret(harness::ReadText("/proc/self/cmdline"), password));
        QVERIFY(!harness::HoldsSecret(s.readTrace(), password));
        for (const std::string& folder : {dist, tmp, state, s.dataDir()})
            for (const std::string& f : harness::FilesUnder(folder))
                QVERIFY2(!harness::HoldsSecret(harness::ReadText(f), password), f.c_str());

        // The run's one log, in the state folder, with the login name and the outcome.
        const std::vector<std::string> logs = harness::FilesUnder(state + "/velmira-setup");
        QCOMPARE(logs.size(), size_t(1));
        const std::string log = harness::ReadText(logs.front());
        const bool connected = what == QLatin1String("success") || what == QLatin1String("failing-batch") ||
                               what == QLatin1String("bad-row");
        const std::string outcome = success     ? "outcome: installed\n"
                                    : connected ? "outcome: failed\n"
                                                : "outcome: not connected\n";
        for (const std::string& piece : {std::string("authentication: SQL Server login sa\n"), outcome})
            QVERIFY2(log.find(piece) != std::string::npos, piece.c_str());
        harness::RemoveTree(dist);
        harness::RemoveTree(tmp);
        harness::RemoveTree(state);
    }
};

QTEST_MAIN(TestWizardSecrets)
#include "tst_wizard_secrets.moc"
