// questions.cpp - the lower libraries' message boxes on the GUI's.
#include "app/questions.h"

#include "mail/maintenance.h"
#include "platform/ui/dialogs.h"

namespace vorlix::app {

void InstallQuestionHooks() {
    mail::SetAddressTextMessageBox([](const std::string& text, bool error) {
        if (error) {
            platform::ui::ShowError(text);
        } else {
            platform::ui::ShowWarning(text);
        }
    });
}

void RemoveQuestionHooks() {
    mail::SetAddressTextMessageBox({});
}

} // namespace vorlix::app
