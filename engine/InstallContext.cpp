// The steps of a run that go both to the display and to the listeners.
#include "InstallContext.h"

#include "DatabaseError.h"

void InstallContext::BeginStage(InstallStage stage, const QString& title) const {
    display.setStatusText(title);
    events.send(&InstallEvents::stageStarted, stage, title);
}

void InstallContext::ShowError(const QString& text) const {
    events.send(&InstallEvents::messageShown, text);
    display.ShowMessageBox(text, MessageKind::Error, MessageButton::OK, 0);
}

void InstallContext::ShowInformation(const QString& text) const {
    events.send(&InstallEvents::messageShown, text);
    display.ShowMessageBox(text, MessageKind::Information, MessageButton::OK, 0);
}

void InstallContext::ShowDetails(const QString& text) const {
    if (job.showDetails) display.ShowPlainMessage(text);
}

bool InstallContext::ShowFirstRecord(const QList<DiagnosticRecord>& records) const {
    if (!display.showsFirstRecord() || records.isEmpty()) return false;
    const DiagnosticRecord& r = records.first();
    display.ShowPlainMessage(
        QStringLiteral("SQLSTATE %1, native %2: %3").arg(r.sqlState, QString::number(r.nativeError), r.text));
    return true;
}

QString OtherRecordTexts(const QList<DiagnosticRecord>& records) {
    QStringList texts;
    for (qsizetype i = 1; i < records.size(); ++i) texts << records[i].text;
    return texts.join(u'\r');
}

void InstallContext::ShowFailure(const QString& message, const std::exception& e) const {
    ShowError(message);
    if (const QList<DiagnosticRecord> records = ErrorRecords(e); ShowFirstRecord(records)) {
        if (const QString rest = OtherRecordTexts(records); job.showDetails && !rest.isEmpty())
            display.ShowPlainMessage(rest);
        return;
    }
    if (job.showDetails) {
        display.ShowPlainMessage(ErrorMessage(e));
        return;
    }
    if (const QString cause = SessionRefusalCause(e); !cause.isEmpty()) display.ShowPlainMessage(cause);
}
