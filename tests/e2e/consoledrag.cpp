// consoledrag.cpp - vorlix-console-drag: the administration console, offscreen, on a test
// database, dragging every message of one mailbox's list onto another mailbox's node, as the
// administrator does with the mouse. The copies go into the pending queue for the server to
// deliver at its next start.
//
//   vorlix-console-drag DIR SOURCE TARGET
//
// DIR is the folder vorlix-testdb prepared (the database is DIR/database/); SOURCE and TARGET
// are mailslot names. The server must not run meanwhile. Prints the number of rows dragged.
//
// Exit codes: 0 done, 1 the drop was refused or a mailslot is unknown, 2 a bad command line.
#include "console/console.h"
#include "console/forms.h"
#include "platform/ui/application.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "runtime/startup.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/mailenv.h"
#include "tests/support/tempdatabase.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

using namespace vorlix;

int Drag(const std::string& folder, const std::string& source, const std::string& target) {
    const std::string root = runtime::DatabaseFolderOf(folder);
    storage::TConfig config(root, testsupport::QuietEnvironment());
    runtime::SetServerConfig(&config);
    runtime::SetConfigurationLoaded(true);
    storage::InstallConfigMessageConfig(config);
    storage::TAFSDatabase database(root);
    storage::SetMessageDatabase(&database);
    storage::TAFSDirectory* outbox = database.OpenFolderDirectory("mail\\outbox\\");
    runtime::SetOutboxStore(outbox);
    int result = 1;
    {
        console::TConsoleForms forms;
        runtime::SetConsoleLink(&forms);
        console::TFormConsole& form = *forms.FormConsole;
        QTreeWidgetItem* from = form.FindNodeDeep(nullptr, source, -1);
        QTreeWidgetItem* to = form.FindNodeDeep(nullptr, target, -1);
        if (from == nullptr || to == nullptr) {
            std::fprintf(stderr, "vorlix-console-drag: no mailslot %s\n",
                         from == nullptr ? source.c_str() : target.c_str());
        } else {
            form.TreeView->setCurrentItem(from);
            form.ListView->CurrentView()->setFocus();
            for (int row = 0; row < form.RowCount(); ++row)
                form.ListView->SetSelected(row, true);
            if (form.TreeViewDragOver(true, to)) {
                form.TreeViewDragDrop(true, to);
                std::printf("%d\n", form.RowCount());
                result = 0;
            } else {
                std::fprintf(stderr, "vorlix-console-drag: the drop was refused\n");
            }
        }
        runtime::SetConsoleLink(nullptr);
    }
    runtime::SetOutboxStore(nullptr);
    database.CloseDirectory(outbox);
    storage::SetMessageDatabase(nullptr);
    storage::UninstallConfigMessageConfig();
    runtime::SetConfigurationLoaded(false);
    runtime::SetServerConfig(nullptr);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vorlix-console-drag DIR SOURCE TARGET\n");
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = argv[1], source = argv[2], target = argv[3];
    try {
        platform::ui::TApplication application(argc, argv);
        return Drag(folder, source, target);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vorlix-console-drag: %s\n", error.what());
        return 1;
    }
}
