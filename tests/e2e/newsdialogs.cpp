// newsdialogs.cpp - vorlix-news-dialogs: sets up news through the console's news dialogs,
// offscreen, on a database that vorlix-testdb prepared (the server itself is not running), the
// way an administrator would click through them; then the configuration is saved.
//
//   vorlix-news-dialogs DIR [--host NAME] [--local-group NAME --gateway RECIPIENT]
//
// --host: "News Properties" with collection switched on, "&Add" filling "News Server
// Properties" (the name, LAN, the full group list), OK. --local-group: "Create a new news group"
// with "&Local News Group", then the local group dialog with "Enable News to Mail Gateway" and
// an entry added through "News To Mail Gateway" whose address is RECIPIENT, OK.
//
// It prints "hosts=A,B", "default=NAME", "group=NAME" and "gateways=ENTRY;..." for what the
// configuration holds afterwards. Exit codes: 0 done, 1 a failure, 2 a bad command line.
#include "console/newgroup.h"
#include "console/pgroup.h"
#include "console/pmgate.h"
#include "console/pnews.h"
#include "console/pnhost.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "tests/e2e/dialogside.h"
#include "tests/e2e/toolargs.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
    "usage: vorlix-news-dialogs DIR [--host NAME] [--local-group NAME --gateway RECIPIENT]\n";

struct TOptions {
    std::string dir;
    std::string host;
    std::string group;
    std::string gateway;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--host")
            options.host = value();
        else if (arg == "--local-group")
            options.group = value();
        else if (arg == "--gateway")
            options.gateway = value();
        else
            return false;
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is missing");
    if (options.group.empty() != options.gateway.empty())
        throw TUsageError("--local-group and --gateway go together");
    return options;
}

// Clicks the button that opens a modal dialog of type T, and fills that dialog and presses its
// OK once it runs. Throws when no such dialog came up or it did not close with OK.
template <class T>
void ThroughModal(const std::function<void()>& click, const std::function<void(T&)>& fill) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        seen = true;
        fill(*dialog);
        dialog->ButtonOK->click();
        if (dialog->isVisible())
            dialog->reject();
    });
    click();
    if (!seen)
        throw std::runtime_error("the expected dialog did not open");
}

void AddHost(storage::TConfig& config, const std::string& name) {
    console::TFormPropertiesNews form(config);
    form.LoadSettings();
    form.CheckNewsActive->setChecked(true);
    const int before = form.ListViewHosts->topLevelItemCount();
    ThroughModal<console::TFormPropertiesNewsHost>([&] { form.ButtonAdd->click(); },
                                                   [&](console::TFormPropertiesNewsHost& host) {
                                                       host.EditHostName->setText(
                                                           QString::fromStdString(name));
                                                       host.CheckActive->setChecked(true);
                                                       host.CheckLAN->setChecked(true);
                                                       host.CheckRetrieveList->setChecked(true);
                                                       host.RadioNoAuthorisation->click();
                                                   });
    if (form.ListViewHosts->topLevelItemCount() != before + 1)
        throw std::runtime_error("the news dialog did not list the new host");
    if (!form.ValidateSettings())
        throw std::runtime_error("the news dialog refused OK");
    form.ApplySettings();
}

void AddLocalGroup(storage::TConfig& config, const std::string& name,
                   const std::string& recipient) {
    std::shared_ptr<storage::TConfigNewsgroup> group;
    {
        console::TFormCreateNewsGroup form(config);
        form.LoadSettings();
        form.EditName->setText(QString::fromStdString(name));
        form.CheckLocal->setChecked(true);
        if (!form.ValidateSettings())
            throw std::runtime_error("the create dialog refused \"" + name + "\"");
        form.ApplySettings();
        group = console::NewNewsgroup(config, form.EditName->text().toStdString(),
                                      form.CheckLocal->isChecked());
    }
    config.AddNewsgroup(group);
    console::TFormPropertiesLocalGroup form(config, *group);
    form.LoadSettings();
    form.PageControl->setCurrentIndex(1);
    form.CheckEnableNMGateway->setChecked(true);
    ThroughModal<console::TFormPropertiesMailGate>([&] { form.MailGateways->ButtonAdd->click(); },
                                                   [&](console::TFormPropertiesMailGate& entry) {
                                                       entry.EditAddress->setText(
                                                           QString::fromStdString(recipient));
                                                   });
    if (!form.ValidateSettings())
        throw std::runtime_error("the local group dialog refused OK");
    form.ApplySettings();
}

int Apply(int argc, char** argv, const TOptions& options) {
    // A message box (none is expected) is answered and written to standard error.
    TDialogSide side(argc, argv, options.dir, TDialogSide::TQuestions::ToStandardError);
    storage::TConfig& config = side.Config();
    if (!options.host.empty())
        AddHost(config, options.host);
    if (!options.group.empty())
        AddLocalGroup(config, options.group, options.gateway);

    std::string hosts;
    config.WithObjects([&](const storage::TConfigObjects& objects) {
        for (const auto& host : objects.m_NewsHosts)
            hosts += (hosts.empty() ? "" : ",") + host->m_Name;
    });
    std::printf("hosts=%s\ndefault=%s\n", hosts.c_str(),
                config.Settings()->m_NNTPDefaultHost.c_str());
    if (!options.group.empty()) {
        const auto group = config.FindNewsgroup(options.group);
        if (!group)
            throw std::runtime_error("the group was not added");
        std::string gateways;
        config.WithObjects([&](const storage::TConfigObjects&) {
            for (const std::string& entry : group->m_NGMailGateways)
                gateways += (gateways.empty() ? "" : ";") + entry;
        });
        std::printf("group=%s\ngateways=%s\n", group->m_Name.c_str(), gateways.c_str());
    }
    return side.SaveAndFinish("vorlix-news-dialogs");
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-news-dialogs", kUsage,
                   [&] { return Apply(argc, argv, ParseArguments(argc, argv)); });
}
