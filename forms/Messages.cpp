#include "Messages.h"

#include "Rdialogs.h"

namespace WizardMessages {

void Error(const QString& text) { ShowMessageBox(text, TMsgDlgType::mtError, {mbOK}, 0); }

void Information(const QString& text) { ShowMessageBox(text, TMsgDlgType::mtInformation, {mbOK}, 0); }

bool Confirm(const QString& text) {
    return ShowMessageBox(text, TMsgDlgType::mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
}

int Show(const QString& text, MessageKind kind, MessageButtons buttons, int helpContext) {
    TMsgDlgType type = TMsgDlgType::mtCustom;
    switch (kind) {
    case MessageKind::Warning: type = TMsgDlgType::mtWarning; break;
    case MessageKind::Error: type = TMsgDlgType::mtError; break;
    case MessageKind::Information: type = TMsgDlgType::mtInformation; break;
    case MessageKind::Confirmation: type = TMsgDlgType::mtConfirmation; break;
    case MessageKind::Custom: type = TMsgDlgType::mtCustom; break;
    }
    // Both button sets give the button of rank n bit n.
    return ShowMessageBox(text, type, TMsgDlgButtons::fromBits(std::uint16_t(buttons)), helpContext);
}

void Plain(const QString& text) { ShowPlainMessage(text); }

QString Title() { return ApplicationTitle(); }

}  // namespace WizardMessages
