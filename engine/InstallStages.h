// The two installation stages: the schema script runner and the reference data loader. Both work on
// the installation connection (dbMain) and its statement object (qry, used as a plain command: colons
// have no meaning), show their progress on the run's display and tell its listeners what they did.
#pragma once

#include "InstallContext.h"

#include <QString>

#include <array>

class DatabaseConnection;
class DatabaseQuery;

// Texts the stages and the installation run show.
namespace InstallText {
inline const QString Connecting = QStringLiteral("Подключение к БД...");
inline const QString ConnectError =
    QStringLiteral("Ошибка при подключении к БД!\rВозможно неверно указаны параметры БД или аутентификации...");
inline const QString Success = QStringLiteral("Установка успешно завершена!");
inline const QString CreatingObjects = QStringLiteral("Создание объектов БД...");
inline const QString ScriptMissingPrefix = QStringLiteral("Ошибка в дистрибутиве программы установки: не найден файл ");
inline const QString SqlError = QStringLiteral("Ошибка при выполнении команды SQL!");
inline const QString LoadingTables = QStringLiteral("Наполнение базовых справочников:");
inline const QString LoadError = QStringLiteral("Ошибка при загрузке данных!");
inline const QString CreateDatabaseError =
    QStringLiteral("Ошибка при создании базы данных!\rВозможно неверно указано имя БД или используемая \r"
                   "учетная запись не имеет необходимых прав доступа...");
}  // namespace InstallText

// The schema script's file name and the database name it is written against.
inline const QString SchemaScriptName = QStringLiteral("base.sql");
inline const QString TemplateDatabaseName = QStringLiteral("VelmVUS2");

// One reference table: its name (also the base name of its .csv file) and whether its load is
// enclosed in SET IDENTITY_INSERT ON/OFF.
struct TTbl_data {
    const char* TableName;
    bool IdentityInsert;
};

// The twenty reference tables in load order.
extern const std::array<TTbl_data, 20> ReferenceTables;

// Runs base.sql from the job's program folder, batch by batch, with the template database name
// replaced by the job's database name. Returns true when every batch before the last "GO\r\n"
// ran and no stop was requested (the main bar is then stepped); false after its own messages, or
// silently on a stop.
bool RunSchemaScript(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry);

// Loads the twenty reference tables in order. True when all are loaded (the main bar is then
// stepped); false as soon as one fails (after its messages) or a stop is requested (silently).
bool LoadReferenceData(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry);

// Loads one table from <program folder><tableName>.csv through a statement object of its own on
// dbMain. True when the whole file is loaded (the current bar is then stepped); false on a failure
// (after its messages) or a stop (silently). Identity insertion, when asked for, is switched off again
// on every path.
bool LoadReferenceTable(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry,
                        const QString& tableName, bool identityInsert);

// The statement checking a file's header against its table: SELECT <header> FROM <table> WHERE 1=0.
QString ProbeStatement(const QString& tableName, const QString& headerLine);
// The head of an insert of several rows: INSERT INTO <table> (<header>) VALUES .
QString InsertRowsHead(const QString& tableName, const QString& headerLine);
// The insert of one row: INSERT INTO <table> (<header>) SELECT :<header with every "," as ",:">.
QString InsertStatement(const QString& tableName, const QString& headerLine);

// Sends "SET IDENTITY_INSERT <table> <mode>" (mode "ON" or "OFF") through qry; any error is ignored.
void SetIdentityInsert(DatabaseQuery& qry, const QString& tableName, const QString& mode);
