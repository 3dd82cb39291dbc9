// hostbox.h - a warning box shown by a library that a host program loads (the install-support
// library, the control-panel applet). The host may have no application object: one is made for
// the box and removed again. On a display the person answers; without one the box takes its OK
// at once and its text goes to the question logger (standard error in a host that installed
// none), so a host process never waits for nobody. This header does not include Qt.
#pragma once

#include <string>

namespace vorlix::platform::ui {

void ShowHostWarning(const std::string& text, const std::string& caption);

} // namespace vorlix::platform::ui
