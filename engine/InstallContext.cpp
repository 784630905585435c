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

void InstallContext::ShowFailure(const QString& message, const std::exception& e) const {
    ShowError(message);
    if (job.showDetails) {
        display.ShowPlainMessage(ErrorMessage(e));
        return;
    }
    if (const QString cause = SessionRefusalCause(e); !cause.isEmpty()) display.ShowPlainMessage(cause);
}
