// The schema stage.
#include "SchemaScript.h"

#include "Cp1251.h"
#include "DatabaseConnection.h"
#include "DistributionFiles.h"
#include "DistributionRules.h"
#include "InstallTexts.h"
#include "NewDatabase.h"
#include "ScriptText.h"

#include <QElapsedTimer>

#include <exception>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

bool RunSchemaScript(const InstallContext& run, DatabaseConnection& dbMain, DatabaseQuery& qry) {
    (void)dbMain;  // every batch goes through qry, which is attached to dbMain
    InstallDisplay& display = run.display;
    display.setProgressPosition(ProgressBar::Current, 0);
    run.BeginStage(InstallStage::Schema, InstallText::CreatingObjects);

    // A batch that cannot be run (or a script that cannot be read once open) ends the stage with
    // the SQL error message, and with the details when they are asked for.
    auto batchFailed = [&](const QString& message, const QString& statement) {
        run.ShowError(InstallText::SqlError);
        run.ShowDetails(message + kCrLf + statement);
        return false;
    };

    // A name that would change the script's text is refused before any batch runs.
    const QString& database = run.job.target.database;
    if (const QString problem = DatabaseNameProblem(database); !problem.isEmpty()) {
        run.ShowError(problem);
        return false;
    }
    const DistributionFile found = FindDistributionFile(run.job.programFolder, SchemaScriptName);
    if (!found.error.isEmpty()) {
        run.ShowError(found.error);
        return false;
    }
    const QString& path = found.path;
    QByteArray bytes;
    bool opened = false;
    if (const QString error = ReadDistributionFile(path, bytes, &opened); !error.isEmpty()) {
        if (opened)
            return batchFailed(QStringLiteral("Ошибка при чтении файла \"%1\": %2").arg(path, error), QString());
        run.ShowError(MissingFileMessage(SchemaScriptName));
        return false;
    }
    // A byte no batch can carry, or text that is not in code page 1251, fails the stage before the
    // first batch runs.
    if (const LineProblem problem = ScriptTextProblem(bytes); problem.found())
        return batchFailed(problem.inFile(SchemaScriptName), QString());
    const QString script = cp1251::Decode(bytes);

    display.setProgressMax(ProgressBar::Current, 0);
    display.setProgressMax(ProgressBar::Current, CountSeparators(script));

    const QString text = ReplaceTemplateName(script, TemplateDatabaseName, database);
    int number = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype at = FindSeparator(text, pos);
        if (at < 0) break;  // text after the last separator never runs
        QString statement;
        QElapsedTimer timer;
        timer.start();
        ++number;
        try {
            statement = StatementText(QStringView(text).mid(pos, at - pos));
            pos = at + BatchSeparator.size();
            qry.ExecuteStatement(statement);
        } catch (const std::exception& e) {
            run.events.send(&InstallEvents::batchRun, BatchRun{number, statement, timer.elapsed(), &e});
            return batchFailed(ErrorMessage(e), statement);
        }
        run.events.send(&InstallEvents::batchRun, BatchRun{number, statement, timer.elapsed(), nullptr});
        display.stepProgress(ProgressBar::Current);
        display.processEvents();
        if (display.abortRequested()) return false;
    }
    display.stepProgress(ProgressBar::Main);
    run.events.send(&InstallEvents::stageDone, InstallStage::Schema, number);
    return true;
}
