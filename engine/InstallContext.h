// What each part of an installation run works with: the job it was given, the display that shows
// it and the listeners that follow it, with the few steps that go to more than one of them.
#pragma once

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
    // The error `message`, then the details of `e`: its whole text when the job asks for details,
    // otherwise the cause of a connection the program itself refused (encryption, Kerberos), which
    // the user needs to act on, without the driver's text.
    void ShowFailure(const QString& message, const std::exception& e) const;
};
