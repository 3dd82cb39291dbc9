// mailboxdialog.cpp - vorlix-mailbox-dialog: opens the "Mailbox Properties" or the "Archive
// Properties" dialog offscreen on a database that vorlix-testdb prepared, with the server's own
// code (the server itself is not running), changes what the command line says and presses OK.
// A test then reaches the real server with POP3 or SMTP.
//
//   vorlix-mailbox-dialog DIR --rename OLD=NEW
//   vorlix-mailbox-dialog DIR --archive NAME [--members A,B...] [--administrators C,D...]
//
// --rename types a new mailbox name; it prints "name=N" with the mailbox's name after OK (the
// old one when the rename was refused). --archive adds each member (typed into "Email Address"
// and "&Add") and ticks "Limit access to the members below" when --members is given, and the
// same on the administrators' page. Exit codes: 0 done, 1 a failure (a logged one on standard
// error), 2 a bad command line.
#include "console/parchive.h"
#include "console/pmailbox.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "tests/e2e/dialogside.h"
#include "tests/e2e/toolargs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace vorlix;
using testtools::RunTool;
using testtools::TDialogSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage =
    "usage: vorlix-mailbox-dialog DIR --rename OLD=NEW\n"
    "       vorlix-mailbox-dialog DIR --archive NAME [--members A,B...] [--administrators C...]\n";

struct TOptions {
    std::string dir;
    std::string oldName;
    std::string newName;
    std::string archive;
    std::optional<std::string> members;
    std::optional<std::string> administrators;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--archive") {
            options.archive = value();
            return true;
        }
        if (arg == "--members" || arg == "--administrators") {
            (arg == "--members" ? options.members : options.administrators) = value();
            return true;
        }
        if (arg != "--rename")
            return false;
        const std::string text = value();
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0)
            throw TUsageError("--rename needs OLD=NEW, not \"" + text + "\"");
        options.oldName = text.substr(0, equals);
        options.newName = text.substr(equals + 1);
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is missing");
    if (options.oldName.empty() == options.archive.empty())
        throw TUsageError("give --rename or --archive");
    if (options.archive.empty() && (options.members || options.administrators))
        throw TUsageError("--members and --administrators go with --archive");
    return options;
}

// Types each address of the comma-separated text into the combo and presses its "&Add".
void AddAddresses(QComboBox* combo, const std::string& text, const std::function<void()>& add) {
    for (const QString& address : QString::fromStdString(text).split(QLatin1Char(','))) {
        combo->setEditText(address);
        add();
    }
}

void EditArchive(storage::TConfig& config, const TOptions& options) {
    const auto archive = config.FindMailslot(options.archive);
    if (!archive)
        throw std::runtime_error("no archive \"" + options.archive + "\"");
    console::TFormPropertiesArchive form(config, archive);
    form.LoadSettings();
    if (options.members) {
        form.CheckMembers->setChecked(true);
        AddAddresses(form.ComboUser, *options.members, [&form] { form.ButtonAddClick(); });
    }
    if (options.administrators) {
        form.CheckAdministrators->setChecked(true);
        AddAddresses(form.ComboAdministrator, *options.administrators,
                     [&form] { form.ButtonAddAdministratorClick(); });
    }
    if (!form.ValidateSettings())
        throw std::runtime_error("the dialog refused OK");
    form.ApplySettings();
}

int Apply(int argc, char** argv, const TOptions& options) {
    // An error box (a refused rename) is answered OK and written to standard error.
    TDialogSide side(argc, argv, options.dir, TDialogSide::TQuestions::ToStandardError);
    storage::TConfig& config = side.Config();
    if (!options.archive.empty()) {
        EditArchive(config, options);
        return side.SaveAndFinish("vorlix-mailbox-dialog");
    }
    const auto mailbox = config.FindMailslot(options.oldName);
    if (!mailbox)
        throw std::runtime_error("no mailbox \"" + options.oldName + "\"");
    {
        console::TFormPropertiesMailbox form(config, mailbox);
        form.LoadSettings();
        form.EditName->setText(QString::fromStdString(options.newName));
        form.EditNameExit();
        if (!form.ValidateSettings())
            throw std::runtime_error("the dialog refused OK");
        form.ApplySettings();
    }
    std::printf("name=%s\n", mailbox->Name().c_str());
    return side.SaveAndFinish("vorlix-mailbox-dialog");
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-mailbox-dialog", kUsage,
                   [&] { return Apply(argc, argv, ParseArguments(argc, argv)); });
}
