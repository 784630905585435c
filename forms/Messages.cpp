#include "Messages.h"

#include "Rdialogs.h"

// Show passes the stages' button set to the dialog and its modal result back unchanged: both sets of
// names must stand for the same values.
static_assert(MessageButton::Yes == TMsgDlgButtons{mbYes}.bits());
static_assert(MessageButton::No == TMsgDlgButtons{mbNo}.bits());
static_assert(MessageButton::OK == TMsgDlgButtons{mbOK}.bits());
static_assert(MessageButton::Cancel == TMsgDlgButtons{mbCancel}.bits());
static_assert(MessageButton::Abort == TMsgDlgButtons{mbAbort}.bits());
static_assert(MessageButton::Retry == TMsgDlgButtons{mbRetry}.bits());
static_assert(MessageButton::Ignore == TMsgDlgButtons{mbIgnore}.bits());
static_assert(MessageButton::All == TMsgDlgButtons{mbAll}.bits());
static_assert(MessageButton::NoToAll == TMsgDlgButtons{mbNoToAll}.bits());
static_assert(MessageButton::YesToAll == TMsgDlgButtons{mbYesToAll}.bits());
static_assert(MessageButton::Help == TMsgDlgButtons{mbHelp}.bits());
static_assert(int(ModalResult::None) == mrNone);
static_assert(int(ModalResult::Ok) == mrOk);
static_assert(int(ModalResult::Cancel) == mrCancel);
static_assert(int(ModalResult::Abort) == mrAbort);
static_assert(int(ModalResult::Retry) == mrRetry);
static_assert(int(ModalResult::Ignore) == mrIgnore);
static_assert(int(ModalResult::Yes) == mrYes);
static_assert(int(ModalResult::No) == mrNo);
static_assert(int(ModalResult::All) == mrAll);
static_assert(int(ModalResult::NoToAll) == mrNoToAll);
static_assert(int(ModalResult::YesToAll) == mrYesToAll);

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

}  // namespace WizardMessages
