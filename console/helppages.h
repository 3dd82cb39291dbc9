// helppages.h - which page of the documentation answers a window's "&Help": each console window
// belongs to one area (mail, news, the web services, scripting, dial-up, operations, the
// console itself), found by the object name of the form it lies on; a form the table does not
// name is the console's. The page opens through the GUI layer's help (platform/ui/help.h),
// which logs the request where nothing can open it. Main thread only.
#pragma once

#include <string_view>

class QWidget;

namespace vorlix::console {

inline constexpr std::string_view kMailHelpPage = "mail.md";
inline constexpr std::string_view kNewsHelpPage = "news.md";
inline constexpr std::string_view kWebHelpPage = "web.md";
inline constexpr std::string_view kConsoleHelpPage = "console.md";
inline constexpr std::string_view kScriptingHelpPage = "scripting.md";
inline constexpr std::string_view kDialupHelpPage = "dialup.md";
inline constexpr std::string_view kOperationsHelpPage = "operations.md";

// The documentation page of the form the widget lies on.
std::string_view HelpPageOf(const QWidget* widget);

// The window's help topic: its area's page.
void ShowWindowHelp(const QWidget* widget, int topic);
// The window's help contents: its area's page.
void ShowWindowHelpContents(const QWidget* widget);

} // namespace vorlix::console
