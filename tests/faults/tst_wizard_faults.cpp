// The installation run of the wizard when things go wrong around it: the server dies in the middle
// of each stage or refuses connections, the distribution's files cannot be read or are not files,
// and a very large data file ends with a bad row. Each time the wizard shows the error, never the
// success message, and closes by itself.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fMain.h"
#include "fault_files.h"
#include "install_support.h"
#include "InstallTexts.h"
#include "modal_helper.h"
#include "standin_harness.h"

namespace {

using faultfiles::KokvedRows;
using faultfiles::LongScript;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Fills the server page, goes to the summary and presses "Готово".
void StartRun(TfmMain& fm, const QString& server, const QString& database, const QString& user,
              const QString& password) {
    fm.show();
    QVERIFY(QTest::qWaitForWindowActive(&fm));
    fm.btnNext->click();
    fm.cbNameServ->setEditText(server);
    fm.edUserName->setText(user);
    fm.edPassword->setText(password);
    fm.cbDataBase->addItems({QStringLiteral("<обновить список>"), QStringLiteral("<новая база данных>"), database});
    fm.cbDataBase->setCurrentIndex(2);
    fm.btnNext->click();
    fm.btnNext->click();
    QCOMPARE(fm.PC->currentWidget(), fm.tshGo);
}

}  // namespace

// While it lives, this thread reads files as the permission bits say, also as root: root's two
// capabilities that pass over them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) leave the effective set and
// come back afterwards. The wizard reads its files on this (the only) GUI thread.
class FilePermissionsApply {
public:
    FilePermissionsApply() {
        if (::geteuid() != 0) return;
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~FilePermissionsApply() {
        if (active_) syscall(SYS_capset, &header_, saved_);
    }
    // Whether a file of mode 000 is now unreadable to this thread.
    bool inForce() const { return ::geteuid() != 0 || active_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

class TestWizardFaults : public QObject {
    Q_OBJECT

private slots:
    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("server killed in the schema stage") << "kill-schema" << InstallText::SqlError;
        QTest::newRow("server killed in the data stage") << "kill-data" << InstallText::LoadError;
        QTest::newRow("server refuses connections") << "refused" << InstallText::ConnectError;
        QTest::newRow("base.sql unreadable")
            << "unreadable-script" << InstallText::ScriptMissingPrefix + QStringLiteral("\"base.sql\".");
        QTest::newRow("data file unreadable") << "unreadable-data" << InstallText::LoadError;
        QTest::newRow("data file is a folder") << "folder" << InstallText::LoadError;
        QTest::newRow("100 MB data file with a bad last row") << "large" << InstallText::LoadError;
    }

    void faults() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        std::optional<FilePermissionsApply> permissions;
        if (fault.startsWith(QLatin1String("unreadable"))) {
            permissions.emplace();
            if (!permissions->inForce())
                QSKIP("running as root, and the capabilities that pass over file permissions cannot be dropped");
        }

        if (fault.startsWith(QLatin1String("kill"))) VELM_QSKIP_ON_REAL_SERVER("the test kills the stand-in");
        harness::Standin s;
        const QString db = install_test::FreshDatabaseName();
        install_test::CreateDatabase(s, db);
        const std::string dist = install_test::CopyToTemp(install_test::DistributionDir());
        const int good = 200000;
        if (fault == QLatin1String("kill-schema")) install_test::WriteFile(dist + "base.sql", LongScript(20000));
        if (fault == QLatin1String("kill-data")) install_test::WriteFile(dist + "kokved.csv", KokvedRows(100000, 60));
        if (fault == QLatin1String("unreadable-script")) QCOMPARE(::chmod((dist + "base.sql").c_str(), 0), 0);
        if (fault == QLatin1String("unreadable-data")) QCOMPARE(::chmod((dist + "kterr.csv").c_str(), 0), 0);
        if (fault == QLatin1String("folder")) {
            std::filesystem::remove(dist + "kopf.csv");
            std::filesystem::create_directory(dist + "kopf.csv");
        }
        if (fault == QLatin1String("large"))
            install_test::WriteFile(dist + "kokved.csv", KokvedRows(good, 500) + "BAD00001,,A,\"last row\",maybe\r\n");

        TfmMain fm;
        fm.ProgramFolder = Q(dist);
        fm.DetailSwitch = true;
        modal::Answerer answers;
        bool killed = false;
        connect(fm.pbCur, &QProgressBar::valueChanged, &fm, [&](int value) {
            if (killed) return;
            const bool schema = fm.lbAct->text() == InstallText::CreatingObjects;
            if ((fault == QLatin1String("kill-schema") && schema && value >= 200) ||
                (fault == QLatin1String("kill-data") && !schema && value >= 13)) {  // kokved is the 14th table
                s.kill();
                killed = true;
            }
        });
        const QString server = fault == QLatin1String("refused")
                                   ? QStringLiteral("127.0.0.1,%1").arg(harness::UnusedPort())
                                   : Q(s.server());
        StartRun(fm, server, db, Q(s.user()), Q(s.password()));
        // Waits for the wizard to close, up to a bound far beyond the few seconds a fault takes (a hang).
        const int bound = fault == QLatin1String("large") ? 900000 : 60000;
        QElapsedTimer clock;
        clock.start();
        if (fm.isVisible()) {
            QEventLoop loop;
            connect(&fm, &QDialog::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(bound, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QVERIFY2(!fm.isVisible(), qPrintable(QStringLiteral("still open after %1 s; status \"%2\"; messages: %3")
                                                 .arg(bound / 1000)
                                                 .arg(fm.lbAct->text())
                                                 .arg(answers.texts.join(QStringLiteral(" | ")).left(2000))));
        qInfo("closed %.2f s after the run started", double(clock.elapsed()) / 1000);

        if (fault.startsWith(QLatin1String("kill"))) QVERIFY(killed);
        QVERIFY2(answers.texts.contains(message), qPrintable(answers.texts.join(QStringLiteral(" | "))));
        QVERIFY(!answers.texts.contains(InstallText::Success));
        QVERIFY(fm.pbMain->value() < 2);
        if (fault == QLatin1String("folder"))
            QVERIFY2(answers.texts.join(u' ').contains(QStringLiteral("kopf")), qPrintable(answers.texts.join(u' ')));
        if (fault == QLatin1String("large")) {
            // The detail box names the table and shows the bad value; the rows before it stay.
            QVERIFY2(answers.texts.join(u' ').contains(QStringLiteral("kokved")), qPrintable(answers.texts.join(u' ')));
            QVERIFY(answers.texts.join(u' ').contains(QStringLiteral("maybe")));
            QCOMPARE(install_test::CountRows(s, db, QStringLiteral("kokved")), good);
        }
        harness::RemoveTree(dist);
    }
};

QTEST_MAIN(TestWizardFaults)
#include "tst_wizard_faults.moc"
