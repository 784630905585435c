// The database a command-line run created, and what becomes of it when the run does not complete:
// with --drop-on-failure it is dropped; without it, it stays, and the message and the log say that
// this run created it and that it is incomplete.
#pragma once

#include "InstallRun.h"

#include <QString>

#include <exception>

class DatabaseConnection;

// The statement dropping database `name`: DROP DATABASE [name], every ']' doubled.
QString DropDatabaseStatement(const QString& name);
// The statement taking the others' sessions out of the database: ALTER DATABASE [name] SET
// SINGLE_USER WITH ROLLBACK IMMEDIATE.
QString SingleUserStatement(const QString& name);

// The message of a run that created the database and did not complete, when it stays.
QString IncompleteDatabaseMessage(const QString& name);

class CreatedDatabase {
public:
    // `master` is the run's connection to master, on which the database was created; it stays open
    // (or is opened again) for the drop.
    CreatedDatabase(QString name, bool dropOnFailure, bool details, DatabaseConnection& master)
        : name_(std::move(name)), drop_(dropOnFailure), details_(details), master_(master) {}

    // Called once CREATE DATABASE has succeeded: from now on a stop that ends the program at once
    // says that the database stays.
    void Created();
    bool created() const { return created_; }

    // Called when the run has ended. When it created the database and did not complete (failed,
    // not connected or stopped): closes the run's own session (dbMain) and drops the database, or
    // says that it stays, through the run's display and listeners.
    void RunEnded(InstallOutcome outcome, const InstallContext& run, DatabaseConnection& dbMain);

private:
    // Drops the database through master; false when the server refuses, with the error in `failure`
    // (ended for the listeners) and its text in *error. *singleUser tells whether the other sessions
    // in the database were ended before the last try.
    bool Drop(bool* singleUser, std::exception_ptr& failure, QString* error);

    QString name_;
    bool drop_;
    bool details_;
    DatabaseConnection& master_;
    bool created_ = false;
};
