// webdialogs.cpp - vorlix-web-dialogs: fills the HTTP service dialog and the web crawler dialogs
// through their controls, on Qt's offscreen platform, on a database that vorlix-testdb prepared
// (the server itself is not running); then the configuration is saved for the server to run on.
//
//   vorlix-web-dialogs DIR [--firewall CLIENT=HOST[,HOST]...] [--alias ALIAS=PATH]
//                          [--crawler NAME=URL]
//
// --firewall and --alias open the HTTP service dialog once: --firewall presses "Outgoing
// Firewall", "&Add"s a rule, types CLIENT in its cell and each HOST on a line of the hosts memo,
// and presses OK; --alias ticks "WWW Server" when it is not, presses "&Add" under the aliases and
// types ALIAS and PATH in the row's fields; then OK. --crawler opens "Web Crawlers and Web Cache",
// presses "&Add", types NAME and URL in the job dialog and ticks its automatic crawls, presses
// OK there and in the list.
//
// It prints what the service and the job hold after OK: "firewall=RULE", "alias=LINE" and
// "crawler=NAME URL OPTIONS" (the options in hex), one line each.
//
// Exit codes: 0 done, 1 a failure, 2 a bad command line.
#include "console/pcrawler.h"
#include "console/phttpsvc.h"
#include "console/proxyfrwl.h"
#include "console/webcrawl.h"
#include "platform/ui/application.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configuser.h"
#include "storage/services.h"
#include "tests/e2e/dialogside.h"
#include "tests/e2e/toolargs.h"

#include <QApplication>
#include <QDialog>
#include <QTableWidgetItem>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace vorlix;
using testtools::RunTool;
using testtools::TDialogSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage =
    "usage: vorlix-web-dialogs DIR [--firewall CLIENT=HOST[,HOST]...] [--alias ALIAS=PATH]\n"
    "                              [--crawler NAME=URL]\n";

struct TOptions {
    std::string dir;
    std::string client;
    std::vector<std::string> hosts;
    std::string alias;
    std::string aliasPath;
    std::string crawler;
    std::string crawlerURL;
};

std::pair<std::string, std::string> Split(const std::string& text, const char* option) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw TUsageError(std::string(option) + " needs NAME=VALUE, not \"" + text + "\"");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--firewall") {
            auto [client, hosts] = Split(value(), "--firewall");
            options.client = client;
            for (std::size_t at = 0; at <= hosts.size();) {
                const std::size_t comma = std::min(hosts.find(',', at), hosts.size());
                options.hosts.push_back(hosts.substr(at, comma - at));
                at = comma + 1;
            }
        } else if (arg == "--alias") {
            std::tie(options.alias, options.aliasPath) = Split(value(), "--alias");
        } else if (arg == "--crawler") {
            std::tie(options.crawler, options.crawlerURL) = Split(value(), "--crawler");
        } else {
            return false;
        }
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is needed");
    return options;
}

// What the scripted user could not do: the modal dialog expected was not the one shown.
std::string g_failure;

// Runs `user` on the modal dialog of type T once the event loop shows it. When another one
// is shown, the failure is kept and that dialog is cancelled, so nothing waits forever.
template <class T> void WhenShown(std::function<void(T&)> user) {
    QTimer::singleShot(0, [user = std::move(user)] {
        QWidget* shown = QApplication::activeModalWidget();
        if (auto* form = dynamic_cast<T*>(shown)) {
            user(*form);
            return;
        }
        g_failure = "the expected dialog was not shown";
        if (auto* dialog = dynamic_cast<QDialog*>(shown))
            dialog->reject();
    });
}

void Type(QLineEdit* edit, const std::string& text) {
    edit->setText(QString::fromStdString(text));
    emit edit->textEdited(edit->text());
}

storage::THTTPServiceConfig& HTTPService(storage::TConfig& config) {
    storage::THTTPServiceConfig* http = nullptr;
    config.WithObjects([&](storage::TConfigObjects& objects) {
        if (!objects.m_ServiceList)
            return;
        for (const auto& item : objects.m_ServiceList->m_Items)
            if (item && item->Kind() == storage::kServiceHTTP && http == nullptr)
                http = dynamic_cast<storage::THTTPServiceConfig*>(item.get());
    });
    if (http == nullptr)
        throw std::runtime_error("the database has no HTTP service");
    return *http;
}

void EditService(storage::TConfig& config, const TOptions& options) {
    storage::THTTPServiceConfig& http = HTTPService(config);
    WhenShown<console::TFormPropertiesHTTPService>([&](console::TFormPropertiesHTTPService& form) {
        if (!options.client.empty()) {
            WhenShown<console::TFormEditProxyFirewall>([&](console::TFormEditProxyFirewall& rules) {
                rules.ButtonAdd->click();
                const int row = rules.GridClient->rowCount() - 1;
                rules.GridClient->setCurrentCell(row, 0);
                rules.GridClient->item(row, 0)->setText(QString::fromStdString(options.client));
                std::string lines;
                for (const std::string& host : options.hosts)
                    lines += (lines.empty() ? "" : "\n") + host;
                rules.MemoHosts->setPlainText(QString::fromStdString(lines));
                rules.ButtonOK->click();
            });
            form.ButtonEditProxyFirewall->click();
        }
        if (!options.alias.empty()) {
            if (!form.CheckWWWServer->isChecked())
                form.CheckWWWServer->click();
            form.ButtonAddAlias->click();
            Type(form.EditRootAlias, options.alias);
            Type(form.EditAliasPath, options.aliasPath);
        }
        form.ButtonOK->click();
    });
    if (!console::EditHTTPService(http))
        throw std::runtime_error("the HTTP service dialog did not end with OK: " + g_failure);
    config.MarkChanged();
    for (const std::string& rule : http.m_OutgoingFirewall)
        std::printf("firewall=%s\n", rule.c_str());
    for (const std::string& alias : http.m_Aliases)
        std::printf("alias=%s\n", alias.c_str());
}

void AddCrawler(storage::TConfig& config, const TOptions& options) {
    WhenShown<console::TFormWebCrawlers>([&](console::TFormWebCrawlers& list) {
        WhenShown<console::TFormPropertiesCrawler>([&](console::TFormPropertiesCrawler& job) {
            Type(job.EditName, options.crawler);
            Type(job.EditRootURL, options.crawlerURL);
            job.CheckAuto->setChecked(true);
            job.ButtonOK->click();
        });
        list.ButtonAdd->click();
        list.ButtonOK->click();
    });
    if (!console::ShowWebCrawlers())
        throw std::runtime_error("the web crawler dialog did not end with OK: " + g_failure);
    const auto job = config.FindCrawler(options.crawler);
    if (!job)
        throw std::runtime_error("no job \"" + options.crawler + "\" after OK");
    std::printf("crawler=%s %s %x\n", job->m_Name.c_str(), job->m_RootURL.c_str(),
                static_cast<unsigned>(job->m_CrawlOptions));
}

int Apply(int argc, char** argv, const TOptions& options) {
    TDialogSide side(argc, argv, options.dir);
    storage::TConfig& config = side.Config();
    if (!options.client.empty() || !options.alias.empty())
        EditService(config, options);
    if (!options.crawler.empty())
        AddCrawler(config, options);
    if (!g_failure.empty())
        throw std::runtime_error(g_failure);
    return side.SaveAndFinish("vorlix-web-dialogs");
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-web-dialogs", kUsage,
                   [&] { return Apply(argc, argv, ParseArguments(argc, argv)); });
}
