// routersetup.cpp - vorlix-router-setup: the delivery settings the router's end-to-end test
// needs on a database that vorlix-testdb prepared, set with the server's own configuration code.
//
//   vorlix-router-setup DIR [--max-hops N] [--bounce-option N] [--forward NAME=ADDRESS,...]...
//                       [--autoresponder NAME]...
//
// DIR is the folder that holds the database (as for vorlix-testdb). --max-hops sets the maximum
// number of mail hops; --bounce-option the policy for unknown local recipients. --forward makes
// the mailbox NAME (made when missing) forward every message to the addresses and store none
// itself. --autoresponder switches the mailbox's autoresponder on.
//
// Exit codes: 0 done, 1 the settings could not be made, 2 a bad command line.
#include "platform/files.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configqueries.h"
#include "storage/misc.h"
#include "tests/e2e/toolargs.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace vorlix;
using testtools::Number;
using testtools::RunTool;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage = "usage: vorlix-router-setup DIR [--max-hops N] [--bounce-option N] "
                               "[--forward NAME=ADDRESS,...]... [--autoresponder NAME]...\n";

struct TOptions {
    std::string dir;
    std::optional<int> maxHops;
    std::optional<int> bounceOption;
    std::vector<std::pair<std::string, std::vector<std::string>>> forwards;
    std::vector<std::string> autoresponders;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--max-hops") {
            options.maxHops = Number(value(), "--max-hops");
        } else if (arg == "--bounce-option") {
            options.bounceOption = Number(value(), "--bounce-option");
        } else if (arg == "--forward") {
            const std::string text = value();
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                throw TUsageError("--forward needs NAME=ADDRESS,..., not \"" + text + "\"");
            platform::TStringList addresses;
            storage::SplitQuoted(text.substr(equals + 1), addresses, storage::TCharSet(","));
            std::vector<std::string> list;
            for (int k = 0; k < addresses.GetCount(); ++k)
                list.push_back(storage::Trim(addresses.Get(k)));
            options.forwards.emplace_back(text.substr(0, equals), std::move(list));
        } else if (arg == "--autoresponder") {
            options.autoresponders.push_back(value());
        } else {
            return false;
        }
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is missing");
    return options;
}

// The mailbox of that name, made when missing.
std::shared_ptr<storage::TConfigMailslot> Mailbox(storage::TConfig& config,
                                                  const std::string& name) {
    if (auto existing = config.FindMailslot(name))
        return existing;
    auto mailslot = std::make_shared<storage::TConfigMailslot>(name);
    mailslot->m_Description = name;
    if (!config.AddMailslot(mailslot))
        throw std::runtime_error("the mailbox \"" + name + "\" could not be added");
    return mailslot;
}

void Save(storage::TConfig& config, const std::shared_ptr<storage::TConfigMailslot>& mailslot) {
    mailslot->MarkChanged();
    if (!mailslot->SaveToStore(config.DatabaseRoot()))
        throw std::runtime_error("the mailbox \"" + mailslot->Name() + "\" could not be saved");
    config.ReleaseMailslot(mailslot);
}

int Apply(const TOptions& options) {
    const std::string dir = std::filesystem::absolute(options.dir).lexically_normal().string();
    storage::TConfigEnvironment environment;
    environment.m_AnnouncePassword = [](const std::string&, const std::string&) {};
    storage::TConfig config(runtime::DatabaseFolderOf(dir), std::move(environment));
    storage::InstallConfigMessageConfig(config);
    config.ChangeSettings([&options](storage::TServerSettings& settings) {
        if (options.maxHops)
            settings.m_MaxHops = *options.maxHops;
        if (options.bounceOption)
            settings.m_BounceOption = *options.bounceOption;
    });
    for (const auto& [name, addresses] : options.forwards) {
        auto mailslot = Mailbox(config, name);
        {
            std::lock_guard lock(mailslot->m_Lock);
            mailslot->m_ExpandAliases = true;
            mailslot->m_StoreMail = false;
        }
        for (const std::string& address : addresses)
            mailslot->AddMember(config, address);
        Save(config, mailslot);
    }
    for (const std::string& name : options.autoresponders) {
        auto mailslot = Mailbox(config, name);
        mailslot->SetOption(storage::TConfigMailslot::kMBAutoResponder, true);
        Save(config, mailslot);
    }
    const bool saved = config.Save();
    storage::UninstallConfigMessageConfig();
    if (!saved)
        throw std::runtime_error("the configuration could not be saved");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-router-setup", kUsage,
                   [&] { return Apply(ParseArguments(argc, argv)); });
}
