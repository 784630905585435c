// --check-server: the connection, the code page and the pre-flight of an installation, or whether
// its database could be created, without changing anything on the server.
#include "ServerCheck.h"

#include "CommandLine.h"
#include "ConnectionEncryption.h"
#include "DatabaseCodePage.h"
#include "DatabaseConnection.h"
#include "DatabaseError.h"
#include "DistributionFiles.h"
#include "InstallRun.h"
#include "InstallTexts.h"
#include "NewDatabase.h"
#include "Preflight.h"
#include "TargetDatabase.h"
#include "TerminalFrontEnd.h"

#include <QDir>

#include <cstdio>

namespace {

// SQL Server's numbers for a database the login cannot open: in single-user mode with its one
// session taken, offline, or any other reason (4060 "Cannot open database ... requested by the
// login").
constexpr int kSingleUserTaken = 924;
constexpr int kDatabaseOffline = 942;
constexpr int kCannotOpenDatabase = 4060;

// What the check prints and whether everything it asked was answered and fine.
class CheckReport {
public:
    explicit CheckReport(std::FILE* out) : out_(out) {}

    void Line(const QString& text) {
        QByteArray bytes = QString(text).replace(u'\r', u'\n').toLocal8Bit();
        bytes += '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
        std::fflush(out_);
    }
    // A finding that makes the installation impossible.
    void Problem(const QString& text) {
        refused_ = true;
        Line(text);
    }
    // A question the server did not answer: the verdict cannot be "possible".
    void Unanswered(const QString& what) {
        unanswered_ = true;
        const QString text = QStringLiteral("Не удалось проверить %1").arg(what);
        Line(text.endsWith(u'.') ? text : text + u'.');
    }
    void Refused() { refused_ = true; }

    // The closing line and the exit code.
    int Verdict(const QString& database) {
        if (refused_) {
            Line(QStringLiteral("Итог: установка в базу данных %1 невозможна.").arg(database));
            return 1;
        }
        if (unanswered_) {
            Line(QStringLiteral("Итог: проверено не всё, установка в базу данных %1 не подтверждена.").arg(database));
            return 1;
        }
        Line(QStringLiteral("Итог: установка в базу данных %1 возможна.").arg(database));
        return 0;
    }

private:
    std::FILE* out_;
    bool refused_ = false;
    bool unanswered_ = false;
};

// A connection that failed: the run's connection message and, as the run shows them, the details
// (with --show-exception-info) or the cause of a refused encryption or Kerberos ticket.
void ConnectFailed(CheckReport& report, const std::exception& e, bool details) {
    report.Problem(InstallText::ConnectError);
    if (details)
        report.Line(ErrorMessage(e));
    else if (const QString cause = SessionRefusalCause(e); !cause.isEmpty())
        report.Line(cause);
}

// Why the server would not open the database for the login, asked on master.
QString WhyNotOpened(DatabaseConnection& master, const QString& name, const DatabaseError& e) {
    if (QString refusal = OpenRefusalMessage(e, name); !refusal.isEmpty()) return refusal;
    DatabaseQuery query(master);
    if (QString problem = TargetDatabaseProblem(query, name); !problem.isEmpty()) return problem;
    {
        ScopedRowset rowset(query, QStringLiteral("SELECT COUNT(*) FROM sys.databases WHERE name = N") +
                                       QuoteStringLiteral(name));
        if (!query.isEmpty() && query.fieldText(0).toInt() == 0)
            return QStringLiteral("Базы данных %1 на сервере нет (или учетной записи она не видна).").arg(name);
    }
    if (e.hasNativeError(kDatabaseOffline))
        return QStringLiteral("База данных %1 недоступна (состояние OFFLINE): установка в неё невозможна.").arg(name);
    return QStringLiteral("Сервер не открывает базу данных %1 для этой учетной записи: %2")
        .arg(name, e.records().isEmpty() ? e.message() : e.records().first().text);
}

// The check of an existing database.
int CheckExisting(const CliOptions& o, DatabaseConnection& db, DatabaseConnection& master, const QString& programFolder,
                  CheckReport& report) {
    try {
        db.open();
    } catch (const DatabaseError& e) {
        if (!e.hasNativeError(kCannotOpenDatabase) && !e.hasNativeError(kSingleUserTaken) &&
            !e.hasNativeError(kDatabaseOffline)) {
            ConnectFailed(report, e, o.showExceptionInfo);
            return report.Verdict(o.database);
        }
        // The login got in, the database did not open: master says why.
        try {
            report.Problem(WhyNotOpened(master, o.database, e));
        } catch (const std::exception& again) {
            ConnectFailed(report, again, o.showExceptionInfo);
        }
        return report.Verdict(o.database);
    } catch (const std::exception& e) {
        ConnectFailed(report, e, o.showExceptionInfo);
        return report.Verdict(o.database);
    }
    report.Line(QStringLiteral("Подключение к базе данных %1: выполнено.").arg(o.database));
    DatabaseQuery query(db);

    // The code page is judged, and its refusal shown on standard output, as the run does it.
    TerminalFrontEnd fe(stdout, false);
    InstallJob job;
    job.target.database = o.database;
    job.programFolder = programFolder;
    job.showDetails = o.showExceptionInfo;
    const InstallEventStream noListeners;
    if (CheckDatabaseCodePage(InstallContext{job, fe, noListeners}, query))
        report.Line(QStringLiteral("Кодовая страница базы данных: 1251."));
    else
        report.Refused();

    const QList<ScriptObject> objects = ScriptObjectsIn(programFolder, o.database).value_or(QList<ScriptObject>());
    if (objects.isEmpty())
        report.Unanswered(
            QStringLiteral("объекты сценария: в %1 не найдено ни одного, или он не читается "
                           "(подробнее: setup --check-distribution)")
                .arg(QDir::toNativeSeparators(FindDistributionFile(programFolder, SchemaScriptName).path)));
    const PreflightReport found = AskPreflight(query, objects);
    if (!found.existing.isEmpty())
        report.Problem(ExistingObjectsText(found.existing));
    else if (!objects.isEmpty() && found.objectsChecked == objects.size())
        report.Line(QStringLiteral("Объектов сценария %1 в базе данных нет (проверено: %2).")
                        .arg(SchemaScriptName, QString::number(found.objectsChecked)));
    if (!found.rightsMissing.isEmpty())
        report.Problem(MissingRightsText(found.rightsMissing));
    else if (!found.rightsChecked.isEmpty())
        report.Line(QStringLiteral("Права учетной записи: все нужные есть (%1).")
                        .arg(found.rightsChecked.join(QStringLiteral(", "))));
    if (!found.state.isEmpty()) report.Problem(found.state);
    for (const QString& question : found.unanswered) report.Unanswered(question);
    if (found.state.isEmpty() && found.stateKnown)
        report.Line(QStringLiteral("Состояние базы данных: ONLINE, запись разрешена."));
    return report.Verdict(o.database);
}

// The check of a database to be created.
int CheckNew(const CliOptions& o, DatabaseConnection& master, CheckReport& report) {
    try {
        master.open();
    } catch (const std::exception& e) {
        ConnectFailed(report, e, o.showExceptionInfo);
        return report.Verdict(o.database);
    }
    report.Line(QStringLiteral("Подключение к серверу (база данных master): выполнено."));
    DatabaseQuery query(master);
    try {
        const NewDatabaseServer server = AskNewDatabaseServer(query);
        const int dataSizeMb = o.dataSizeMb > 0 ? o.dataSizeMb : server.defaultDataSizeMb();
        QStringList unanswered;
        const QStringList problems = NewDatabaseProblems(query, server, o.database, dataSizeMb, &unanswered);
        for (const QString& problem : problems) report.Problem(problem);
        for (const QString& question : unanswered) report.Unanswered(question);
        if (problems.isEmpty()) {
            QString sizes = server.fileLists() ? QStringLiteral("файл данных %1 МБ, файл журнала %2 МБ")
                                                     .arg(QString::number(dataSizeMb), QString::number(o.logSizeMb))
                                               : QStringLiteral("размеры файлов выбирает сервер");
            if (server.fileLists() && server.minDataSizeMb > 0)
                sizes += QStringLiteral(" (файл данных не меньше %1 МБ — размера файла данных базы model)")
                             .arg(server.minDataSizeMb);
            report.Line(QStringLiteral("Новая база данных %1: имя свободно, %2.").arg(o.database, sizes));
        }
        const QString collation = NewDatabaseCollation(query);
        report.Line(collation.isEmpty()
                        ? QStringLiteral("Сортировка новой базы данных: сортировка сервера по умолчанию (кодовая "
                                         "страница 1251).")
                        : QStringLiteral("Сортировка новой базы данных: %1 (у сортировки сервера по умолчанию другая "
                                         "кодовая страница).")
                              .arg(collation));
    } catch (const std::exception& e) {
        report.Unanswered(QStringLiteral("сервер: %1").arg(ErrorMessage(e).replace(u'\n', u' ')));
    }
    return report.Verdict(o.database);
}

}  // namespace

int RunServerCheck(const CliOptions& o, InstallTarget& target, const QString& programFolder) {
    DatabaseConnection master(target.ConnectionString(QStringLiteral("master")));
    DatabaseConnection db(target.ConnectionString());
    target.password.fill(u'\0');
    target.password.clear();
    for (DatabaseConnection* c : {&master, &db}) {
        c->setConnectionTimeout(60);
        c->setEncryption(o.encryption);
    }
    CheckReport report(stdout);
    report.Line(QStringLiteral("Проверка сервера %1 для установки в базу данных %2 (на сервере ничего не "
                               "изменяется):")
                    .arg(o.server, o.database));
    return o.createDatabase ? CheckNew(o, master, report) : CheckExisting(o, db, master, programFolder, report);
}
