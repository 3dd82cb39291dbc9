// wizgard_main.cpp - the installation guide's program: wizgard [installation folder].

#include "install/wizgard.h"

#include "platform/files.h"
#include "platform/ui/application.h"

#include <QCoreApplication>

#include <string>

int main(int argc, char** argv) {
    using namespace vorlix;
    std::string folder;
    if (argc > 1) {
        folder = argv[1];
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        if (install::DatabaseExists(folder)) {
            return 0;
        }
    }
    platform::ui::TApplication application(argc, argv);
    application.SetTitle(install::kApplicationTitle);
    const std::string ownFolder = QCoreApplication::applicationDirPath().toStdString();
    // Without an argument the guide installs beside itself, so the uninstall command names an
    // uninstaller that exists.
    if (folder.empty()) {
        folder = ownFolder;
    }
    install::HookUninstallEntry(folder);
    install::TFormWizard form(folder, install::JoinFolderFile(ownFolder, "wizgard.ini"));
    form.show();
    return application.Run();
}
