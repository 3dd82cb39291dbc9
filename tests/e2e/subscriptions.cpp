// subscriptions.cpp - vorlix-subscriptions: the newsgroup subscriptions window on a database that
// vorlix-testdb prepared and a news exchange filled with a host's group list (the server itself
// is not running), on Qt's offscreen platform.
//
//   vorlix-subscriptions DIR --host HOST [--subscribe GROUP]...
//
// Expands the host's root and every hierarchy below it and prints the tree, one node a line,
// indented by two spaces a level. Each --subscribe goes to the group as "Go To" does and presses
// "&Subscribe"; then "&Done" saves the configuration, and the configured groups are printed as
// "group=NAME host=HOST".
//
// Exit codes: 0 done, 1 a failure, 2 a bad command line.
#include "console/subscriptions.h"
#include "platform/ui/application.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "tests/e2e/dialogside.h"
#include "tests/e2e/toolargs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorlix;
using testtools::RunTool;
using testtools::TDialogSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage =
    "usage: vorlix-subscriptions DIR --host HOST [--subscribe GROUP]...\n";

struct TOptions {
    std::string dir;
    std::string host;
    std::vector<std::string> subscribe;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--host")
            options.host = value();
        else if (arg == "--subscribe")
            options.subscribe.push_back(value());
        else
            return false;
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is missing");
    if (options.host.empty())
        throw TUsageError("--host is missing");
    return options;
}

void PrintTree(QTreeWidgetItem* node, int depth) {
    std::printf("%s%s\n", std::string(2 * depth, ' ').c_str(), node->text(0).toUtf8().constData());
    node->setExpanded(true);
    for (int i = 0; i < node->childCount(); ++i)
        PrintTree(node->child(i), depth + 1);
}

int Apply(int argc, char** argv, const TOptions& options) {
    TDialogSide side(argc, argv, options.dir);
    storage::TConfig& config = side.Config();
    {
        console::TFormSubscriptions form(config);
        form.LoadSettings();
        const auto roots =
            form.TreeView->findItems(QString::fromStdString(options.host), Qt::MatchExactly);
        if (roots.isEmpty())
            throw std::runtime_error("no root for the host " + options.host);
        QTreeWidgetItem* root = roots.front();
        root->setExpanded(true);
        if (!root->isExpanded())
            throw std::runtime_error("the host has no group list");
        PrintTree(root, 0);
        for (const std::string& group : options.subscribe) {
            form.TreeView->setCurrentItem(root);
            form.GoToGroup(group);
            QTreeWidgetItem* node = form.TreeView->currentItem();
            if (node == nullptr || console::TFormSubscriptions::NameOfNode(node) != group)
                throw std::runtime_error("no node for the group " + group);
            if (!form.ButtonSubscribe->isEnabled())
                throw std::runtime_error("\"Subscribe\" is greyed for " + group);
            form.ButtonSubscribeClick();
        }
        form.ButtonDoneClick();
    }
    if (!config.Saved())
        throw std::runtime_error("the configuration was not saved");
    config.WithObjects([](const storage::TConfigObjects& objects) {
        for (const auto& group : objects.m_Newsgroups)
            std::printf("group=%s host=%s\n", group->m_Name.c_str(), group->m_NewsHost.c_str());
    });
    return side.Finish("vorlix-subscriptions");
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-subscriptions", kUsage,
                   [&] { return Apply(argc, argv, ParseArguments(argc, argv)); });
}
