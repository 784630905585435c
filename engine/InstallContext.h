// What each part of an installation run works with: the job it was given, the display that shows
// it and the listeners that follow it, with the few steps that go to more than one of them.
#pragma once

#include "DatabaseError.h"
#include "InstallDisplay.h"
#include "InstallEvents.h"
#include "InstallJob.h"

#include <QString>

#include <exception>

struct InstallContext {
    const InstallJob& job;
    InstallDisplay& display;
    const InstallEventStream& events;

    // A stage begins: its title on the status line, and the listeners told.
    void BeginStage(InstallStage stage, const QString& title) const;
    // An error (or an information) with the button OK; the listeners are told it was shown.
    void ShowError(const QString& text) const;
    void ShowInformation(const QString& text) const;
    // The plain box with a failure's details, when the job asks for them.
    void ShowDetails(const QString& text) const;
    // After a failure's message, on a display that shows it: the first of the server's records, as
    // "SQLSTATE s, native n: text". Whether it was shown.
    bool ShowFirstRecord(const QList<DiagnosticRecord>& records) const;
    // The error `message`, then the details of `e`: its whole text when the job asks for details,
    // otherwise the cause of a connection the program itself refused (encryption, Kerberos), which
    // the user needs to act on, without the driver's text. A display that shows the first record
    // gets it instead, and with the details the texts of the other records.
    void ShowFailure(const QString& message, const std::exception& e) const;
};

// The texts of the records after the first, one per line ("\r" between them, as messages break lines).
QString OtherRecordTexts(const QList<DiagnosticRecord>& records);
