// The message dialog as the wizard calls it: the three forms its handlers use, and the dialog for
// the installation stages' messages.
#pragma once

#include <QString>

#include "InstallDisplay.h"

namespace WizardMessages {

// Error with the button "OK".
void Error(const QString& text);
// Information with the button "OK".
void Information(const QString& text);
// Confirmation with "Yes" and "No"; true only when the answer is "Yes".
bool Confirm(const QString& text);
// The message dialog for a stage's message; returns the modal result.
int Show(const QString& text, MessageKind kind, MessageButtons buttons, int helpContext);
// The plain box: the text, no icon, one OK button, the application title.
void Plain(const QString& text);

}  // namespace WizardMessages
