// The data folder lookup and the CREATE DATABASE statement for a new database.
#include "NewDatabase.h"

#include "DatabaseConnection.h"

QString DataFolderOfFile(const QString& fileName) {
    qsizetype last = -1;
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const QChar c = fileName[i];
        if (c == u'\\' || c == u'/' || c == u':') last = i;
    }
    return fileName.left(last + 1);
}

QString LookupDataFolder(DatabaseQuery& query) {
    struct CloseRowset {
        DatabaseQuery& q;
        ~CloseRowset() { q.closeRowset(); }
    };
    query.closeRowset();
    query.OpenRowset(QStringLiteral("EXEC sp_helpfile"));
    CloseRowset guard{query};
    if (query.isEmpty()) return DefaultDataFolder;
    return DataFolderOfFile(query.fieldText(QStringLiteral("filename")));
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

QString CreateDatabaseStatement(const QString& name, const QString& folder, int dataSizeMb, int logSizeMb,
                                const QString& collation) {
    const QString logName = name + QStringLiteral("_Log");
    QString statement =
        QStringLiteral("CREATE DATABASE %1 ON (NAME = %2, FILENAME = %3, SIZE = %4) "
                       "LOG ON (NAME = %5, FILENAME = %6, SIZE = %7)")
            .arg(QuoteIdentifier(name), QuoteIdentifier(name),
                 QuoteStringLiteral(folder + name + QStringLiteral(".mdf")), QString::number(dataSizeMb),
                 QuoteIdentifier(logName), QuoteStringLiteral(folder + logName + QStringLiteral(".ldf")),
                 QString::number(logSizeMb));
    if (!collation.isEmpty()) statement += QStringLiteral(" COLLATE ") + collation;
    return statement;
}
