// What the server says about new databases, the folders of their files and the CREATE DATABASE
// statement.
#include "NewDatabase.h"

#include "DatabaseCodePage.h"
#include "DatabaseConnection.h"
#include "TargetDatabase.h"

namespace {

// The first field of the first row of a query, empty for no row or NULL.
QString FirstValue(DatabaseQuery& query, const QString& statement) {
    ScopedRowset rowset(query, statement);
    if (query.isEmpty() || query.fieldIsNull(0)) return QString();
    return query.fieldText(0);
}

// A folder as the server names it, ending with its separator ('\' unless it is written with '/').
QString AsFolder(const QString& path) {
    if (path.isEmpty() || path.endsWith(u'\\') || path.endsWith(u'/')) return path;
    return path + (path.contains(u'/') && !path.contains(u'\\') ? u'/' : u'\\');
}

// The physical names of a new database's files in their folders.
QString DataFileName(const DatabaseFolders& folders, const QString& name) {
    return folders.data + name + QStringLiteral(".mdf");
}
QString LogFileName(const DatabaseFolders& folders, const QString& name) {
    return folders.log + name + QStringLiteral("_Log.ldf");
}

}  // namespace

NewDatabaseServer AskNewDatabaseServer(DatabaseQuery& query) {
    NewDatabaseServer server;
    server.engineEdition = AskEngineEdition(query);
    if (!server.fileLists()) return server;
    // Sizes are in pages of 8 KB; a login that may not see the server's files gets no row.
    const QString pages = FirstValue(
        query, QStringLiteral("SELECT size FROM sys.master_files WHERE database_id = DB_ID('model') AND file_id = 1"));
    bool ok = false;
    const qint64 count = pages.toLongLong(&ok);
    if (ok && count > 0) server.minDataSizeMb = int((count * 8 + 1023) / 1024);
    return server;
}

QString DataSizeTooSmallMessage(int minimumMb) {
    return QStringLiteral("Начальный размер файла данных БД не может быть меньше %1 МБ:\r"
                          "таков размер файла данных базы model на этом сервере.")
        .arg(minimumMb);
}

QString DataFolderOfFile(const QString& fileName) {
    qsizetype last = -1;
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const QChar c = fileName[i];
        if (c == u'\\' || c == u'/' || c == u':') last = i;
    }
    return fileName.left(last + 1);
}

DatabaseFolders LookupDatabaseFolders(DatabaseQuery& query) {
    {
        ScopedRowset rowset(query, QStringLiteral("EXEC sp_helpfile"));
        if (!query.isEmpty()) {
            const QString folder = DataFolderOfFile(query.fieldText(QStringLiteral("filename")));
            return {folder, folder};
        }
    }
    DatabaseFolders folders;
    folders.data = AsFolder(FirstValue(
        query, QStringLiteral("SELECT CAST(SERVERPROPERTY('InstanceDefaultDataPath') AS nvarchar(260)) AS data_path")));
    folders.log = AsFolder(FirstValue(
        query, QStringLiteral("SELECT CAST(SERVERPROPERTY('InstanceDefaultLogPath') AS nvarchar(260)) AS log_path")));
    if (folders.data.isEmpty()) folders.data = folders.log;
    if (folders.log.isEmpty()) folders.log = folders.data;
    return folders;
}

QString DatabaseNameProblem(const QString& name) {
    const auto refuse = [&](const QString& why) {
        QString shown = name;
        for (QChar& c : shown)
            if (c.category() == QChar::Other_Control) c = u'?';
        return QStringLiteral("Имя базы данных «%1» не подходит для установки: %2.").arg(shown, why);
    };
    if (name.size() > 128) return refuse(QStringLiteral("оно длиннее 128 символов"));
    for (const QChar c : name) {
        if (c == u']' || c == u'\'' || c == u'"') return refuse(QStringLiteral("в нём есть символ %1").arg(c));
        if (c.category() == QChar::Other_Control)
            return refuse(QStringLiteral("в нём есть управляющий символ (код %1)").arg(c.unicode()));
    }
    return {};
}

QString NewDatabaseNameProblem(const QString& name) {
    if (QString problem = DatabaseNameProblem(name); !problem.isEmpty()) return problem;
    const QString logName = name + QStringLiteral("_Log");
    if (logName.size() <= 128) return {};
    return QStringLiteral("Имя базы данных «%1» не подходит для новой базы: имя её файла журнала «%2» длиннее 128 "
                          "символов (имя базы — не длиннее 124 символов).")
        .arg(name, logName);
}

QString NewDatabaseFilesProblem(const QString& name, const QString& folder) {
    const QString longest = folder + name + QStringLiteral("_Log.ldf");
    if (longest.size() <= 260) return {};
    return QStringLiteral("Файлы базы данных «%1» нельзя создать в папке «%2»: имя файла «%3» длиннее 260 символов.")
        .arg(name, folder, longest);
}

bool IsSystemDatabaseName(const QString& name) {
    for (const char* system : {"master", "model", "msdb", "tempdb"})
        if (name.compare(QLatin1String(system), Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString QuoteIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(u']', QStringLiteral("]]"));
    return u'[' + inner + u']';
}

QString QuoteStringLiteral(const QString& text) {
    QString inner = text;
    inner.replace(u'\'', QStringLiteral("''"));
    return u'\'' + inner + u'\'';
}

QString CreateDatabaseStatement(const QString& name, const DatabaseFolders& folders, int dataSizeMb, int logSizeMb,
                                const QString& collation) {
    QString statement = QStringLiteral("CREATE DATABASE ") + QuoteIdentifier(name);
    if (!folders.data.isEmpty()) {
        const QString logName = name + QStringLiteral("_Log");
        statement +=
            QStringLiteral(" ON (NAME = %1, FILENAME = %2, SIZE = %3) LOG ON (NAME = %4, FILENAME = %5, "
                           "SIZE = %6)")
                .arg(QuoteIdentifier(name), QuoteStringLiteral(DataFileName(folders, name)),
                     QString::number(dataSizeMb), QuoteIdentifier(logName),
                     QuoteStringLiteral(LogFileName(folders, name)), QString::number(logSizeMb));
    }
    if (!collation.isEmpty()) statement += QStringLiteral(" COLLATE ") + collation;
    return statement;
}

QString CreateNewDatabaseOn(DatabaseQuery& query, const NewDatabaseServer& server, const QString& name, int dataSizeMb,
                            int logSizeMb, NewDatabaseCreation* sent) {
    const DatabaseFolders folders = server.fileLists() ? LookupDatabaseFolders(query) : DatabaseFolders();
    // The data file's name is the shorter of the two in its folder; the log file's is checked in its own.
    if (QString problem = NewDatabaseFilesProblem(name, folders.log); !problem.isEmpty()) return problem;
    if (QString problem = NewDatabaseFilesProblem(name, folders.data); !problem.isEmpty()) return problem;
    const QString collation = NewDatabaseCollation(query);
    const QString statement = CreateDatabaseStatement(name, folders, dataSizeMb, logSizeMb, collation);
    if (sent) {
        *sent = {statement, QString(), QString(), collation};
        if (!folders.data.isEmpty()) {
            sent->dataFile = DataFileName(folders, name);
            sent->logFile = LogFileName(folders, name);
        }
    }
    query.ExecuteStatement(statement);
    return {};
}
