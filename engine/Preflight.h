// The pre-flight of the target: right after the connection opens and the code page is checked, and
// before the first batch of the schema script, the run asks the database whether the whole script
// can run there. It refuses a database that already holds objects the script creates (an earlier
// installation, or one that failed half-way), a login that lacks the rights the script needs, and a
// database that cannot be written to. Nothing is changed on the server by any of these questions.
#pragma once

#include "InstallContext.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class DatabaseQuery;
struct NewDatabaseServer;

// One object a CREATE statement of the schema script makes, with its name as the script writes it
// (without the brackets or quotes of its parts).
struct ScriptObject {
    enum class Kind { Table, View, Procedure, Function, Trigger, Type };
    Kind kind = Kind::Table;
    QString database;  // empty unless the script names one
    QString schema;    // empty unless the script names one
    QString name;

    // The name as the server is asked for it: the parts in brackets, joined by dots.
    QString quotedName() const;
    // "таблица dbo.subj_type": its kind in Russian and its name as the script writes it.
    QString shownName() const;
};

// The objects a script's CREATE TABLE, VIEW, PROCEDURE, FUNCTION, TRIGGER and TYPE statements make,
// in the script's order. Only the batches that run count (the text after the last separator never
// runs); comments and string literals are skipped; a view, procedure, function or trigger is the
// rest of its batch, so nothing inside its body counts; temporary tables (#name) and CREATE OR ALTER
// (which does not fail on an existing object) are left out.
QList<ScriptObject> ScriptObjects(const QString& script);

// The objects of the schema script in the folder as it runs in `database` (the template name
// replaced). None when the script cannot be read or holds what the schema stage refuses: that stage
// then says so itself.
std::optional<QList<ScriptObject>> ScriptObjectsIn(const QString& programFolder, const QString& database);

// What the pre-flight found in the connected database.
struct PreflightReport {
    int objectsChecked = 0;
    QList<ScriptObject> existing;  // objects of the script the database holds already
    QStringList rightsChecked;     // "CREATE TABLE", ..., "ALTER на схему dbo"
    QStringList rightsMissing;     // those of them the login lacks
    QString state;                 // why the database cannot be written to; empty when it can
    bool stateKnown = false;       // whether the server told the state
    QStringList unanswered;        // the questions the server did not answer, each with its reason

    // Whether anything found makes the installation impossible.
    bool refused() const { return !existing.isEmpty() || !rightsMissing.isEmpty() || !state.isEmpty(); }
};

// Asks the connected database about the objects, the rights they need (CREATE TABLE, VIEW, PROCEDURE,
// FUNCTION and, for types, TYPE in the database; ALTER on each schema they go into) and its state
// (status, updateability). All three go in one SELECT when the objects fit one and none is a type;
// when the server fails that SELECT, or they do not fit, they are asked one by one. A question the
// server cannot answer is noted in `unanswered` and refuses nothing. Closes its rowsets on every
// path.
PreflightReport AskPreflight(DatabaseQuery& query, const QList<ScriptObject>& objects);

// The phrases of a report, each one sentence: the objects found (the first five and how many in all),
// the rights missing, the state.
QString ExistingObjectsText(const QList<ScriptObject>& existing);
QString MissingRightsText(const QStringList& missing);
// The refusal the front end shows: the database and every phrase above that applies.
QString PreflightMessage(const QString& database, const PreflightReport& report);

// The pre-flight of the run: asks the job's database (through the query, connected to it) about the
// objects of the script in the job's program folder. True when nothing refuses (or when the script
// cannot be read: the schema stage then refuses it); otherwise shows PreflightMessage as an error
// and returns false. Tells the listeners what it found.
bool CheckPreflight(const InstallContext& run, DatabaseQuery& query);

// The refusal of a database the server would not open for the connection because it names why:
// single-user mode with its one session taken by another (SQL Server's 924). Empty for any other
// failure, which the connection's own message covers.
QString OpenRefusalMessage(const std::exception& e, const QString& database);

// Whether the login may create a database on the server, asked through the query: CREATE ANY
// DATABASE on the server, or CREATE DATABASE granted in master. 1 yes, 0 no, -1 when the server does
// not answer (the reason in *why). Closes its rowsets.
int MayCreateDatabase(DatabaseQuery& query, QString* why = nullptr);
// The refusal of a login that may not create databases.
QString NoCreateDatabaseRightMessage(const QString& database);

// Why database `name` could not be created with these sizes, asked through the query (connected to
// master) of a server as `server` describes it; each problem one sentence: the name is taken, the
// login may not create databases, the data file is smaller than model's, the files' names are too
// long for the server's folder. Questions the server does not answer go to *unanswered. Nothing is
// created. Throws what the query throws for the server's folders.
QStringList NewDatabaseProblems(DatabaseQuery& query, const NewDatabaseServer& server, const QString& name,
                                int dataSizeMb, QStringList* unanswered);
