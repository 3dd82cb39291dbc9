// hostbox.cpp - the warning box of a loaded library (see hostbox.h).
#include "platform/ui/hostbox.h"

#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

#include <QCoreApplication>

#include <memory>

namespace vorlix::platform::ui {

void ShowHostWarning(const std::string& text, const std::string& caption) {
    std::unique_ptr<TApplication> own;
    if (TApplication::Instance() == nullptr && QCoreApplication::instance() == nullptr) {
        // Qt keeps argc and argv for the application's life.
        static int argc = 1;
        static char name[] = "vorlix";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<TApplication>(argc, argv);
    }
    MessageDlg(text, caption, TMsgDlgType::Warning, {mrOk}, mrOk);
}

} // namespace vorlix::platform::ui
