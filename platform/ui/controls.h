// controls.h - what the dialogs do to their controls: sizes given for 96 pixels per inch
// scaled to the screen, the look of enabled and disabled fields, pages shown and hidden, page
// controls wide enough for their tabs, the folder-browse button, filters on typed keys, and hooks
// on entering and leaving a control (the "...Exit" handlers). Main thread only.
#pragma once

#include <QChar>
#include <QString>

#include <functional>

class QLineEdit;
class QObject;
class QTabWidget;
class QWidget;

namespace vorlix::platform::ui {

// n x dpi / 96, rounded to the nearest integer, halves to even.
int ScalePixelsAt(int n, int dpi);
// A size given for 96 pixels per inch, scaled to the screen's (logical) pixels per inch.
int ScalePixels(int n);
// The screen's logical pixels per inch (96 without a screen).
int ScreenPixelsPerInch();

// Enables or disables a control. Edits, spin edits, combo boxes, list and tree views, list
// boxes, memos and date pickers also change their look: the window colour with button-text
// letters when enabled, the button-face colour with disabled-text letters when disabled.
void SetControlEnabled(QWidget* control, bool enabled);
// Whether SetControlEnabled gives the control its field look.
bool IsFieldControl(const QWidget* control);

// Shows or hides the page's tab. A hidden page is disabled as well, so that Ctrl+Tab passes over
// it as the mouse does.
void SetTabShown(QTabWidget* pages, QWidget* page, bool shown);
// Makes every page control below the window at least as wide as its tab bar wants (up to nine
// tenths of the screen's width), so that each visible tab shows its whole caption at the
// window's opening size.
void FitTabCaptions(QWidget* window);

// The folder dialog (dialogs.h) starting at the edit's text; a folder chosen is written into
// the edit.
void BrowseEditFolder(QLineEdit* edit);

// Drops typed characters that `allowed` refuses: a key press whose text holds such a
// character does nothing. Control keys (backspace, arrows, shortcuts) and pasted text pass; the
// "...Exit" handler cleans up what was pasted. The filter belongs to the control.
void InstallKeyFilter(QWidget* control, std::function<bool(QChar)> allowed);
// The same with the allowed characters listed.
void InstallKeyFilter(QWidget* control, const QString& allowedCharacters);

// Calls onEnter when the control gets the keyboard focus and onExit when it loses it to
// another control (not when a pop-up opens, the window is deactivated, or it is hidden or
// destroyed), as the class library's OnEnter and OnExit events. Either may be empty. The hook
// belongs to the control.
void InstallEnterExitHooks(QWidget* control, std::function<void()> onEnter,
                           std::function<void()> onExit);

} // namespace vorlix::platform::ui
