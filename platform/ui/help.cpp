// help.cpp - help requests: the documentation page opened, or the request logged.
#include "platform/ui/help.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

#include <exception>
#include <filesystem>
#include <utility>

namespace vorlix::platform::ui {
namespace {

// Opens a documentation page with the installed opener or, without one, the shell, and writes a
// log line when that does not work. Both Show functions go through OpenDocumentationPage, which
// finds the folder anew on each call, so a changed folder or opener takes effect with the next
// request. Both settings are plain globals without a lock.
THelpOpener g_opener;
// Empty means that the folder is searched for.
std::string g_folder;

// Without an application object the name is empty and the log line ends after "of ".
std::string HelpFile() {
    const TApplication* application = TApplication::Instance();
    return application != nullptr ? application->HelpFile() : std::string();
}

// Opens the page of the documentation folder; false when it is missing or did not open.
bool OpenDocumentationPage(std::string_view page) {
    const std::string folder = DocumentationFolder();
    if (folder.empty()) {
        return false;
    }
    const std::string path = JoinPath(folder, page);
    if (!FileExists(path)) {
        return false;
    }
    // An exception from the opener becomes false here, so the caller logs the request instead of
    // failing.
    try {
        if (g_opener) {
            g_opener(path);
        } else {
            ShellOpen(path);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string FindDocumentationFolder(const std::string& programFolder,
                                    const std::string& fromProgram) {
    const std::string beside = JoinPath(programFolder, "docs");
    if (FolderExists(beside)) {
        return beside;
    }
    if (!fromProgram.empty()) {
        std::string built =
            (std::filesystem::path(programFolder) / fromProgram).lexically_normal().string();
        // Normalising keeps a trailing slash, which is removed here; the size test spares the root
        // "/".
        while (built.size() > 1 && built.back() == '/') {
            built.pop_back();
        }
        if (FolderExists(built)) {
            return built;
        }
    }
    return {};
}

std::string DocumentationFolder() {
    // A folder set by hand is returned without a check that it exists; a page missing from it
    // shows up in OpenDocumentationPage.
    if (!g_folder.empty()) {
        return g_folder;
    }
#ifdef VORLIX_DOCS_FROM_PROGRAM
    const std::string fromProgram = VORLIX_DOCS_FROM_PROGRAM;
#else
    const std::string fromProgram;
#endif
    return FindDocumentationFolder(ProgramFolder(), fromProgram);
}

void SetDocumentationFolder(std::string folder) {
    g_folder = std::move(folder);
}

void SetHelpOpener(THelpOpener opener) {
    g_opener = std::move(opener);
}

void ShowHelpTopic(int topic, std::string_view page) {
    // The topic number plays no part in finding the page; it appears only in the log line.
    if (!OpenDocumentationPage(page)) {
        LogInterfaceLine("Help requested: topic " + std::to_string(topic) + " of " + HelpFile());
    }
}

void ShowHelpContents(std::string_view page) {
    if (!OpenDocumentationPage(page)) {
        LogInterfaceLine("Help requested: contents of " + HelpFile());
    }
}

} // namespace vorlix::platform::ui
