// questions.h - the questions that the libraries below the GUI put to a person, shown through
// the GUI's message boxes (platform/ui/dialogs.h: answered at once, and logged, where nobody
// can see them). The program body installs them once the application object exists and removes
// them before it goes; they are then called on the main thread, from the dialogs that ask.
#pragma once

namespace vorlix::app {

// The address-text check's warning or error (mail/maintenance.h), with an OK button.
void InstallQuestionHooks();
void RemoveQuestionHooks();

} // namespace vorlix::app
