#include "DatabaseCodePage.h"

#include "DatabaseConnection.h"
#include "DatabaseError.h"
#include "InstallContext.h"
#include "InstallTexts.h"

namespace {

constexpr int kCyrillicCodePage = 1251;

// One row: the collation's name and its code page (NULL for a name the server does not know).
struct CollationRow {
    QString name;
    int codePage = 0;
};

CollationRow ReadCollation(DatabaseQuery& query, const QString& collationExpression) {
    const QString name = QStringLiteral("CAST(%1 AS nvarchar(128))").arg(collationExpression);
    ScopedRowset rowset(query,
                        QStringLiteral("SELECT %1 AS collation_name, CAST(COLLATIONPROPERTY(%1, 'CodePage') AS int) "
                                       "AS code_page")
                            .arg(name));
    CollationRow row;
    if (query.isEmpty()) return row;
    row.name = query.fieldText(QStringLiteral("collation_name"));
    row.codePage = query.fieldText(QStringLiteral("code_page")).toInt();
    return row;
}

}  // namespace

QString NewDatabaseCollation(DatabaseQuery& query) {
    const CollationRow server = ReadCollation(query, QStringLiteral("SERVERPROPERTY('Collation')"));
    return server.codePage == kCyrillicCodePage ? QString() : CyrillicCollation;
}

QString CodePageMessage(const QString& database, const QString& collation, int codePage) {
    const QString page = codePage > 0 ? QString::number(codePage) : QStringLiteral("неизвестна");
    return QStringLiteral("База данных %1 имеет сортировку %2 (кодовая страница %3)!\r"
                          "Данные программы требуют кодовую страницу 1251 (например, сортировку %4).\r"
                          "Установка в эту базу данных невозможна.")
        .arg(database, collation.isEmpty() ? QStringLiteral("(не определена)") : collation, page, CyrillicCollation);
}

bool CheckDatabaseCodePage(const InstallContext& run, DatabaseQuery& query) {
    CollationRow db;
    try {
        db = ReadCollation(query, QStringLiteral("DATABASEPROPERTYEX(DB_NAME(), 'Collation')"));
    } catch (const std::exception& e) {
        run.ShowFailure(InstallText::ConnectError, e);
        return false;
    }
    if (db.codePage == kCyrillicCodePage) return true;
    run.ShowError(CodePageMessage(run.job.target.database, db.name, db.codePage));
    return false;
}
