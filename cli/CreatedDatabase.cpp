// Dropping the database a run created, or saying that it stays incomplete.
#include "CreatedDatabase.h"

#include "DatabaseConnection.h"
#include "DatabaseError.h"
#include "NewDatabase.h"
#include "TerminalFrontEnd.h"

#include <chrono>
#include <thread>

namespace {

// SQL Server's "Cannot drop database because it is currently in use."
constexpr int kDatabaseInUse = 3702;
// How often, and how far apart, a drop is tried while the database is in use.
constexpr int kDropAttempts = 25;
constexpr std::chrono::milliseconds kDropPause{200};

}  // namespace

QString DropDatabaseStatement(const QString& name) { return QStringLiteral("DROP DATABASE ") + QuoteIdentifier(name); }

QString SingleUserStatement(const QString& name) {
    return QStringLiteral("ALTER DATABASE ") + QuoteIdentifier(name) +
           QStringLiteral(" SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
}

QString IncompleteDatabaseMessage(const QString& name) {
    return QStringLiteral("База данных %1 создана этим запуском, и установка в неё не завершилась: база данных "
                          "осталась неполной.\rПеред новой установкой удалите её (DROP DATABASE %2) или запустите "
                          "установку с --drop-on-failure.")
        .arg(name, QuoteIdentifier(name));
}

void CreatedDatabase::Created() {
    created_ = true;
    SetStopNote(QStringLiteral("База данных %1, созданная этим запуском, могла остаться неполной: проверьте её "
                               "и при необходимости удалите (DROP DATABASE %2).")
                    .arg(name_, QuoteIdentifier(name_)));
}

void CreatedDatabase::RunEnded(InstallOutcome outcome, const InstallContext& run, DatabaseConnection& dbMain) {
    if (!created_ || outcome == InstallOutcome::Installed) return;
    using Fate = CreatedDatabaseEnd::Fate;
    if (!drop_) {
        run.events.send(&InstallEvents::createdDatabaseEnded, CreatedDatabaseEnd{name_, Fate::Kept});
        run.events.send(&InstallEvents::messageShown, IncompleteDatabaseMessage(name_));
        run.display.ShowMessageBox(IncompleteDatabaseMessage(name_), MessageKind::Warning, MessageButton::OK, 0);
        return;
    }
    run.display.setStatusText(QStringLiteral("Удаление базы данных %1...").arg(name_));
    run.display.repaint();
    // The run's own session to the database ends first: a database in use cannot be dropped.
    dbMain.close();
    bool singleUser = false;
    std::exception_ptr failure;
    QString error;
    if (Drop(&singleUser, failure, &error)) {
        SetStopNote(QString());
        run.events.send(&InstallEvents::createdDatabaseEnded, CreatedDatabaseEnd{name_, Fate::Dropped, singleUser});
        run.ShowInformation(
            QStringLiteral("База данных %1, созданная этим запуском, удалена: установка не завершилась.").arg(name_));
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        run.events.send(&InstallEvents::createdDatabaseEnded,
                        CreatedDatabaseEnd{name_, Fate::DropFailed, singleUser, &e});
    }
    run.ShowError(QStringLiteral("Не удалось удалить базу данных %1, созданную этим запуском: она осталась "
                                 "неполной.\rУдалите её вручную (DROP DATABASE %2).")
                      .arg(name_, QuoteIdentifier(name_)));
    if (details_) run.display.ShowPlainMessage(error);
}

bool CreatedDatabase::Drop(bool* singleUser, std::exception_ptr& failure, QString* error) {
    try {
        DatabaseQuery query(master_);
        // A session to master that the server has closed meanwhile is opened again.
        if (master_.isLost()) master_.close();
        // A session that has just closed (the run's own) may still be ending on the server: the drop
        // is tried again for a few seconds while the database is in use.
        for (int attempt = 1;; ++attempt) {
            try {
                query.ExecuteStatement(DropDatabaseStatement(name_));
                return true;
            } catch (const DatabaseError& e) {
                if (!e.hasNativeError(kDatabaseInUse)) throw;
                if (attempt == kDropAttempts) break;
            }
            std::this_thread::sleep_for(kDropPause);
        }
        // Another session stays in it (a pooled connection of the driver, or someone else's): those
        // sessions are ended, their work rolled back, and the drop tried once more.
        *singleUser = true;
        query.ExecuteStatement(SingleUserStatement(name_));
        query.ExecuteStatement(DropDatabaseStatement(name_));
        return true;
    } catch (const std::exception& e) {
        failure = std::current_exception();
        *error = ErrorMessage(e);
        return false;
    }
}
