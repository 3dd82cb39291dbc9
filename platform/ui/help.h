// help.h - the help file. There is no help viewer on this platform: a request for a topic or
// for the contents is written to the program's log (through the question logger, dialogs.h)
// with the application's help file, so that it can be seen that a dialog asked for the right
// topic. Main thread.
#pragma once

namespace vorlix::platform::ui {

// "Help requested: topic %d of %s".
void ShowHelpTopic(int topic);
// "Help requested: contents of %s".
void ShowHelpContents();

} // namespace vorlix::platform::ui
