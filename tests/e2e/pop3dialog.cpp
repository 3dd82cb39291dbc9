// pop3dialog.cpp - vorlix-pop3-dialog: presses "&Clear Memory" in the POP3 account dialog,
// answering Yes, on an account of a database that vorlix-testdb prepared (the server itself is
// not running), on Qt's offscreen platform; then OK, and the configuration is saved.
//
//   vorlix-pop3-dialog DIR --clear-memory ACCOUNT
//
// It prints "entries=N", the entries left in the account's collection store.
//
// Exit codes: 0 done, 1 a failure, 2 a bad command line.
#include "console/ppop3.h"
#include "mail/pop3rec.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/mailenv.h"
#include "tests/e2e/dialogside.h"
#include "tests/e2e/toolargs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace vorlix;
using testtools::RunTool;
using testtools::TDialogSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage = "usage: vorlix-pop3-dialog DIR --clear-memory ACCOUNT\n";

struct TOptions {
    std::string dir;
    std::string account;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg != "--clear-memory")
            return false;
        options.account = value();
        return true;
    });
    if (options.dir.empty() || options.account.empty())
        throw TUsageError("DIR and --clear-memory ACCOUNT are needed");
    return options;
}

int Apply(int argc, char** argv, const TOptions& options) {
    TDialogSide side(argc, argv, options.dir);
    storage::TConfig& config = side.Config();
    const auto account = config.FindPOP3Account(options.account);
    if (!account)
        throw std::runtime_error("no POP3 account \"" + options.account + "\"");
    {
        console::TFormPropertiesPOP3Account form(*account, &config);
        form.LoadSettings();
        platform::ui::ScriptNextAnswer(platform::ui::mrYes);
        form.ButtonClearClick();
        if (platform::ui::ScriptedAnswersWaiting() != 0)
            throw std::runtime_error("the dialog asked nothing");
        form.ApplySettings();
    }
    storage::TAFSStoreGuard store =
        storage::MessageDatabase()->HoldVolumeDirectory(mail::POP3AccountStore(options.account));
    if (!store)
        throw std::runtime_error("the account's store could not be opened");
    std::printf("entries=%d\n", store->GetEntryCount());
    return side.SaveAndFinish("vorlix-pop3-dialog");
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-pop3-dialog", kUsage,
                   [&] { return Apply(argc, argv, ParseArguments(argc, argv)); });
}
