// questions.cpp - the lower libraries' message boxes on the GUI's.
#include "app/questions.h"

#include "mail/maintenance.h"
#include "platform/ui/dialogs.h"

namespace vorlix::app {

void InstallQuestionHooks() {
    mail::SetAddressTextMessageBox([](const std::string& text, bool error) {
        namespace ui = platform::ui;
        ui::MessageDlg(text, error ? "Error" : "Warning",
                       error ? ui::TMsgDlgType::Error : ui::TMsgDlgType::Warning, {ui::mrOk},
                       ui::mrOk);
    });
}

void RemoveQuestionHooks() {
    mail::SetAddressTextMessageBox({});
}

} // namespace vorlix::app
