// openwindows.h - how the console's windows reach the open-window list of the main form. The
// main form sits above the console, so it installs itself here while it exists
// (SetOpenWindowList); console and property windows register while they are open and
// unregister when they close. Without a list (before the main form exists, after it has gone,
// in a test of a window alone) registering does nothing. Main thread only.
#pragma once

#include <vector>

class QWidget;

namespace vorlix::console {

class TOpenWindowList {
public:
    virtual ~TOpenWindowList() = default;
    virtual void RegisterWindow(QWidget* window) = 0;
    virtual void UnregisterWindow(QWidget* window) = 0;
    // The windows listed, in the order they registered.
    virtual std::vector<QWidget*> OpenWindows() const = 0;
    // The tray menu follows the configuration (after the console changed it); the base has no
    // tray menu.
    virtual void UpdateTrayMenu() {}
};

// Installs the list (nullptr: none). The list must outlive its installation.
void SetOpenWindowList(TOpenWindowList* list);
// The installed list, or nullptr.
TOpenWindowList* OpenWindowList();

// Shorthands that do nothing without a list.
void RegisterOpenWindow(QWidget* window);
void UnregisterOpenWindow(QWidget* window);
// The installed list's windows (none without a list).
std::vector<QWidget*> ListOpenWindows();
// The installed list's tray menu brought in line with the configuration.
void UpdateTrayMenu();

} // namespace vorlix::console
