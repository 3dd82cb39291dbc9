// consoledialogs.cpp - vorlix-console-dialogs: presses the buttons of two console dialogs on a
// database that vorlix-testdb prepared, with the server's own code and local delivery (the
// server itself is not running), on Qt's offscreen platform. A test then reads what they sent
// through the real server's POP3.
//
//   vorlix-console-dialogs DIR --send-report KIND=RECIPIENT
//   vorlix-console-dialogs DIR --end-period GROUP
//   vorlix-console-dialogs DIR --add-route PATTERN=HOST
//   vorlix-console-dialogs DIR --add-user NAME=PASSWORD
//   vorlix-console-dialogs DIR --import-mailboxes FILE
//
// --send-report opens the report dialog on the server report of KIND (barring, delivery or
// dialup), enabled for RECIPIENT and due in a week, and presses "Send Report Now"; it prints
// "last-sent=dd/mm/yyyy hh:nn:ss next-due=dd/mm/yyyy hh:nn:ss" (local time) of the record.
// --end-period opens the mail-group dialog on GROUP, presses "End Accounting Period" and OK; it
// prints "current=... next=..." of the group. --add-route opens the routing table dialog, adds a
// route for PATTERN through HOST and presses OK; the routing table then applies the hand-over as
// the outbox pass does at its start, and the line written for the route is printed. --add-user
// presses "&Add" in the user manager and fills the user dialog with the name and password; it
// prints "user=NAME id=N". --import-mailboxes runs the console's CSV mailbox import on FILE
// (lines "mailbox,description,password"), assigns the second and third columns to "Name" and
// "Password" in its grid and presses "Import"; it prints "mailbox=NAME" for each mailslot the
// configuration gained. Then the configuration is saved.
//
// Exit codes: 0 done, 1 a failure (a logged one on standard error), 2 a bad command line.
#include "console/impmailbox.h"
#include "console/pmgroup.h"
#include "console/preport.h"
#include "console/prouting.h"
#include "console/puser.h"
#include "console/usermgr.h"
#include "mail/outroute.h"
#include "mail/sendtemplate.h"
#include "platform/ui/application.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "tests/e2e/dialogside.h"
#include "tests/e2e/reportkinds.h"
#include "tests/e2e/toolargs.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

namespace {

using namespace vorlix;
using testtools::RunTool;
using testtools::ServerReport;
using testtools::TDialogSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage = "usage: vorlix-console-dialogs DIR --send-report KIND=RECIPIENT\n"
                               "       vorlix-console-dialogs DIR --end-period GROUP\n"
                               "       vorlix-console-dialogs DIR --add-route PATTERN=HOST\n"
                               "       vorlix-console-dialogs DIR --add-user NAME=PASSWORD\n"
                               "       vorlix-console-dialogs DIR --import-mailboxes FILE\n"
                               "  KIND: barring, delivery or dialup\n";

struct TOptions {
    std::string dir;
    std::uint32_t kind = 0;
    std::string recipient;
    std::string group;
    std::string routePattern;
    std::string routeHost;
    std::string userName;
    std::string userPassword;
    std::string importFile;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--send-report") {
            std::tie(options.kind, options.recipient) =
                testtools::ReportKindAndRecipient("--send-report", value());
        } else if (arg == "--end-period") {
            options.group = value();
        } else if (arg == "--add-route") {
            const std::string text = value();
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                throw TUsageError("--add-route needs PATTERN=HOST, not \"" + text + "\"");
            options.routePattern = text.substr(0, equals);
            options.routeHost = text.substr(equals + 1);
        } else if (arg == "--add-user") {
            const std::string text = value();
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                throw TUsageError("--add-user needs NAME=PASSWORD, not \"" + text + "\"");
            options.userName = text.substr(0, equals);
            options.userPassword = text.substr(equals + 1);
        } else if (arg == "--import-mailboxes") {
            options.importFile = value();
        } else {
            return false;
        }
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is missing");
    const int actions = (options.kind != 0 ? 1 : 0) + (options.group.empty() ? 0 : 1) +
                        (options.routePattern.empty() ? 0 : 1) +
                        (options.userName.empty() ? 0 : 1) + (options.importFile.empty() ? 0 : 1);
    if (actions != 1)
        throw TUsageError("give one of --send-report, --end-period, --add-route, --add-user and "
                          "--import-mailboxes");
    return options;
}

void SendReport(storage::TConfig& config, const TOptions& options) {
    auto report = std::make_shared<storage::TEventReport>();
    report->m_Enabled = true;
    report->m_Recipient = options.recipient;
    report->m_Period = 7;
    report->m_NextDue = storage::Now() + 7;
    config.WithObjects(
        [&](storage::TConfigObjects& objects) { ServerReport(objects, options.kind) = report; });
    console::TFormPropertiesReport form(
        options.kind, "",
        [&config, report](const std::function<void(storage::TEventReport&)>& step) {
            std::lock_guard lock(config.Lock());
            step(*report);
        });
    form.LoadSettings();
    form.ButtonSendNowClick();
    std::lock_guard lock(config.Lock());
    std::printf("last-sent=%s next-due=%s\n",
                storage::FormatDateTimeDMY(report->m_LastSent).c_str(),
                storage::FormatDateTimeDMY(report->m_NextDue).c_str());
}

void EndPeriod(storage::TConfig& config, const TOptions& options) {
    std::shared_ptr<storage::TMailGroup> group;
    {
        std::lock_guard lock(config.Lock());
        group = config.MailGroupRoot()->FindByName(options.group);
    }
    if (!group)
        throw std::runtime_error("no mail group \"" + options.group + "\"");
    console::TFormPropertiesMailGroup form(config, group);
    form.LoadSettings();
    form.ButtonEndPeriodClick();
    if (!form.ValidateSettings())
        throw std::runtime_error("the dialog refused OK");
    form.ApplySettings();
    std::lock_guard lock(config.Lock());
    std::printf("current=%s next=%s\n", storage::FormatDateTimeDMY(group->m_LastPeriod).c_str(),
                storage::FormatDateTimeDMY(group->m_NextPeriod).c_str());
}

void AddRoute(const TOptions& options) {
    mail::CreateMailRoutingTable();
    mail::TMailRoutingTable* table = mail::MailRoutingTable();
    if (!table)
        throw std::runtime_error("the routing table could not be made");
    {
        console::TFormPropertiesRouting form(*table);
        form.LoadSettings();
        form.ButtonStaticAddClick();
        form.EditSpec->setText(QString::fromStdString(options.routePattern));
        form.EditMailHosts->setText(QString::fromStdString(options.routeHost));
        form.ApplySettings();
    }
    table->ApplyPendingEdits();
    for (const mail::TMailRoutingEntry& route : table->Routes())
        if (route.m_AddressSpec == options.routePattern)
            std::printf("%s\n", route.FormatLine().c_str());
    mail::FreeMailRoutingTable();
}

void AddUser(storage::TConfig& config, const TOptions& options) {
    console::TFormUsers users(config);
    users.SetUserEditor([&](storage::TConfigUser& user) {
        console::TFormPropertiesUser dialog(config, user);
        dialog.LoadSettings();
        dialog.EditName->setText(QString::fromStdString(options.userName));
        dialog.EditPassword->setText(QString::fromStdString(options.userPassword));
        dialog.ApplySettings();
        return true;
    });
    users.ButtonAddClick();
    const auto user = config.FindUser(options.userName);
    if (!user || user->m_Id == storage::kGuestId)
        throw std::runtime_error("the user was not added");
    std::printf("user=%s id=%d\n", user->m_Name.c_str(), user->m_Id);
}

void ImportMailboxes(storage::TConfig& config, const TOptions& options) {
    const auto before = config.MailslotNames();
    bool pressed = false;
    // The grid is modal: its columns are assigned and "Import" pressed once it runs.
    QTimer::singleShot(0, [&pressed] {
        auto* form =
            dynamic_cast<console::TFormImportMailboxCSV*>(QApplication::activeModalWidget());
        if (form == nullptr)
            return;
        for (const auto& [column, item] :
             {std::pair{1, form->PName}, std::pair{2, form->PPassword}}) {
            form->StringGridMouseDown(0, column, QPoint());
            form->PopupMenu->hide();
            item->trigger();
        }
        form->ButtonOK->click();
        pressed = true;
    });
    console::ImportMailboxesFromCSV(config, options.importFile, 0);
    if (!pressed)
        throw std::runtime_error("the import grid was not shown");
    for (const std::string& name : config.MailslotNames())
        if (std::find(before.begin(), before.end(), name) == before.end())
            std::printf("mailbox=%s\n", name.c_str());
}

int Apply(int argc, char** argv, const TOptions& options) {
    TDialogSide side(argc, argv, options.dir);
    mail::SetMailScripting(&mail::ServerMailScripting());
    storage::TConfig& config = side.Config();
    if (options.kind != 0)
        SendReport(config, options);
    else if (!options.group.empty())
        EndPeriod(config, options);
    else if (!options.routePattern.empty())
        AddRoute(options);
    else if (!options.userName.empty())
        AddUser(config, options);
    else
        ImportMailboxes(config, options);
    mail::SetMailScripting(nullptr);
    return side.SaveAndFinish("vorlix-console-dialogs");
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-console-dialogs", kUsage,
                   [&] { return Apply(argc, argv, ParseArguments(argc, argv)); });
}
