// wizgard_main.cpp - the installation guide's program: wizgard [installation folder].

#include "install/wizgard.h"

#include "platform/ui/application.h"

#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    using namespace vorlix;
    std::error_code error;
    const std::string ownFolder =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
    std::string folder = argc > 1 ? std::string(argv[1]) : ownFolder;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // Without an argument the guide installs beside itself, so the uninstall command names an
    // uninstaller that exists.
    install::HookUninstallEntry(folder);
    if (argc > 1 && install::DatabaseExists(folder)) {
        return 0;
    }
    platform::ui::TApplication application(argc, argv);
    application.SetTitle(install::kApplicationTitle);
    install::TFormWizard form(folder, install::JoinFolderFile(ownFolder, "wizgard.ini"));
    return install::RunWizard(application, form);
}
