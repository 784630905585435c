#include "Messages.h"

#include "Rdialogs.h"

namespace WizardMessages {

void Error(const QString& text) { ShowMessageBox(text, TMsgDlgType::mtError, {mbOK}, 0); }

void Information(const QString& text) { ShowMessageBox(text, TMsgDlgType::mtInformation, {mbOK}, 0); }

bool Confirm(const QString& text) {
    return ShowMessageBox(text, TMsgDlgType::mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
}

int Show(const QString& text, int kind, unsigned buttonBits, int helpContext) {
    return ShowMessageBox(text, static_cast<TMsgDlgType>(kind),
                          TMsgDlgButtons::fromBits(std::uint16_t(buttonBits)), helpContext);
}

void Plain(const QString& text) { ShowPlainMessage(text); }

QString Title() { return ApplicationTitle(); }

}  // namespace WizardMessages
