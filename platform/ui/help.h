// help.h - help for a window: the page of the program's documentation (Markdown files in a
// "docs" folder) that covers the window's area, opened with the desktop's opener (the shell's
// open command, xdg-open). The folder is "docs" beside the program when there is one (an
// installation), else the docs folder of the source checkout the program was built from (a
// build tree; compiled in as a path relative to the program's folder). Where the page is
// missing or nothing can open it (no opener installed, no display), the request is written to
// the program's log through the question logger (dialogs.h), with the application's help file,
// as "Help requested: topic %d of %s" or "Help requested: contents of %s". Main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vorlix::platform::ui {

// The documentation folder below programFolder: its "docs" when that exists, else
// programFolder joined with fromProgram when that exists (normalised); empty when neither does.
std::string FindDocumentationFolder(const std::string& programFolder,
                                    const std::string& fromProgram);
// The running program's documentation folder: the one named by SetDocumentationFolder, else
// FindDocumentationFolder with the program's folder and the compiled-in path; empty when there
// is none.
std::string DocumentationFolder();
// Names the documentation folder instead of looking for it (tests); empty looks again.
void SetDocumentationFolder(std::string folder);

// Opens a document; throws (std::exception) when it cannot. The default is the shell's open
// command.
using THelpOpener = std::function<void(const std::string& path)>;
// Replaces the opener (tests); an empty function brings back the shell's open command.
void SetHelpOpener(THelpOpener opener);

// Opens the documentation page ("mail.md") for the help topic of a window; else logs
// "Help requested: topic %d of %s".
void ShowHelpTopic(int topic, std::string_view page);
// Opens the documentation page as the window's help contents; else logs
// "Help requested: contents of %s".
void ShowHelpContents(std::string_view page);

} // namespace vorlix::platform::ui
