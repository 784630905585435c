// The new-database dialog: asks for a name and the initial sizes of the data and log files, finds
// the folder of the server's master database and creates the new database there. It closes only
// when the database has been created (result 1) or when the user cancels.
#pragma once

#include <QDialog>

#include <memory>

#include "DatabaseConnection.h"
#include "NewDatabase.h"
#include "ui_fMakeBD.h"

class TfmMakeBD : public QDialog, public Ui::TfmMakeBD {
    Q_OBJECT
public:
    explicit TfmMakeBD(QWidget* parent = nullptr);
    ~TfmMakeBD() override;

    // Runs both of the dialog's statements; set by CreateNewDatabase with a connection string for
    // the database "master".
    std::unique_ptr<DatabaseQuery> qrMakeDB;
    // Whether a failed creation is followed by the server's reason in the plain box.
    bool DetailSwitch = false;

    // Asks the server through qrMakeDB what a new database there must respect, and starts the data
    // size at its minimum when that is above 2 MB; on a server that places the files itself the sizes
    // are switched off. A server that cannot be asked leaves the dialog as it is, to be asked again
    // at "Создать".
    void AskServer();
    // What the server said; nullptr until it was asked.
    const NewDatabaseServer* Server() const { return serverKnown_ ? &server_ : nullptr; }

    // The name's key filter: a typed blank, double quote or apostrophe becomes an underscore.
    void edNameKeyPress(QChar& key);

public slots:
    void btnMakeClick();

protected:
    // Escape and the close box end the dialog as "Отменить" does, with result 2.
    void reject() override;
    // Passes the characters typed into the name through edNameKeyPress.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyServer();

    NewDatabaseServer server_;
    bool serverKnown_ = false;
};

// Shows the dialog modally for the server that masterConnectionString (database "master") names.
// Returns true and the new database's name as typed when it was created; false and an empty name
// when the dialog was cancelled (button, Escape or close box). The dialog is released on every path.
// With `details`, a failed creation is followed by the server's reason.
bool CreateNewDatabase(const QString& masterConnectionString, QString& name, bool details = false);
