// The message dialog as the wizard calls it. Kept apart from the dialog's own header so that the
// wizard's sources can also include the installation stages' header, whose button and result names
// are the same words.
#pragma once

#include <QString>

namespace WizardMessages {

// Error with the button "OK".
void Error(const QString& text);
// Information with the button "OK".
void Information(const QString& text);
// Confirmation with "Yes" and "No"; true only when the answer is "Yes".
bool Confirm(const QString& text);
// The message dialog with a kind (0 warning, 1 error, 2 information, 3 confirmation, 4 custom) and a
// button set (bit n for the button of rank n in the dialog's fixed order); returns the modal result.
int Show(const QString& text, int kind, unsigned buttonBits, int helpContext);
// The plain box: the text, no icon, one OK button, the application title.
void Plain(const QString& text);
// The application title.
QString Title();

}  // namespace WizardMessages
