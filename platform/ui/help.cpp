// help.cpp - help requests, logged.
#include "platform/ui/help.h"

#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

#include <string>

namespace vorlix::platform::ui {
namespace {

std::string HelpFile() {
    const TApplication* application = TApplication::Instance();
    return application != nullptr ? application->HelpFile() : std::string();
}

} // namespace

void ShowHelpTopic(int topic) {
    LogInterfaceLine("Help requested: topic " + std::to_string(topic) + " of " + HelpFile());
}

void ShowHelpContents() {
    LogInterfaceLine("Help requested: contents of " + HelpFile());
}

} // namespace vorlix::platform::ui
