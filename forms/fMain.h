// The wizard: a fixed-size dialog with a side picture, four pages shown one at a time (information,
// server and database, summary, progress) and the buttons Back, Next and Cancel. It checks the server
// page before leaving it, lists the collected parameters on the summary page and runs the
// installation when the progress page is shown. It owns what the installation shares: the abort flag,
// the progress controls and the installation connection with its statement object.
#pragma once

#include <QAction>
#include <QDialog>
#include <QTimer>

#include <memory>

#include "DatabaseConnection.h"
#include "InstallRun.h"
#include "RegisteredServers.h"
#include "ui_fMain.h"

class TfmMain : public QDialog, public Ui::TfmMain {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // Set when the user confirms leaving or stopping, and by a failed installation connection;
    // the installation stages read it after each unit of work.
    bool AbortRequested = false;

    QTimer* tmGo = nullptr;
    QAction* actDummy = nullptr;
    QAction* actShiftDummy = nullptr;

    // The installation connection and its statement object.
    DatabaseConnection dbMain;
    std::unique_ptr<DatabaseQuery> qry;
    // The database list query: given a connection string of its own before each use, released after.
    // It lists the databases an installation may go into (TargetDatabasesStatement for the server's
    // edition, which it asks first).
    std::unique_ptr<DatabaseQuery> qrDbList;
    QString qrDbListText;

    // Where the server list reads the registered servers from.
    TServerRegistryFactory ServerRegistryFactory = DefaultServerRegistryFactory();
    // The folder holding base.sql and the data files (the program's own folder), ending with "/".
    QString ProgramFolder;
    // Whether the stages show failure details: the first argument is "/ShowExceptionInfo".
    bool DetailSwitch = false;

    // Closes the wizard: ends its modal display with the cancel result.
    void CloseWizard();
    // True while the installation run is in progress.
    bool Running() const { return running_; }

public slots:
    void FormCreate();
    void btnNextClick();
    void btnPrevClick();
    void btnBreakClick();
    void tshInfoShow();
    void tshServerShow();
    void tshShowParamsShow();
    void tshGoShow();
    void actDummyExecute();
    void tmGoTimer();
    void RunInstallation();

    // The server page.
    void cbNameServDropDown();
    void rbUSerSQLClick();
    void cbDataBaseDropDown();
    void cbDataBaseChange();
    void btnChkConnectClick();

protected:
    // Page show handlers run when their page becomes visible.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The close box closes at once, except during the run, when the run closes the wizard itself.
    void closeEvent(QCloseEvent* event) override;
    // Escape presses Cancel (which asks) rather than closing the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The server, login and database of the server page, as typed.
    InstallTarget Target() const;
    // Refuses, with the reason, a server, login, password or database name (the given one) that no
    // connection could carry as typed; the field in question gets the focus. True when refused.
    bool RefuseUncarriedValue(const QString& database);

    class FrontEnd;
    std::unique_ptr<FrontEnd> frontEnd_;
    bool running_ = false;
};

// The text without the leading and trailing characters of code 32 or less.
QString TrimControl(const QString& text);

// Whether the program's first argument (arguments[1]) is "/ShowExceptionInfo", Latin letters
// compared without regard to case.
bool IsDetailSwitch(const QStringList& arguments);
