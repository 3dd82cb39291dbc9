// pop3collect.cpp - vorlix-pop3-collect: one or more collection runs of a POP3 account on a
// test database, as the running server makes them (TPOP3Receiver with the real store, pending
// queue and inbound router), for the tests and the benchmark; nothing in the running server
// starts a collection yet.
//
//   vorlix-pop3-collect DIR --account USER@HOST[:PORT] --password TEXT [--leave]
//                       [--filter TEXT] [--filter-size BYTES] [--delete-unwanted]
//                       [--recipient-option N] [--route-option N] [--recipients A,B,...]
//                       [--runs N] [--no-route] [--session-seconds N]
//
// DIR is the folder vorlix-testdb prepared (the database is DIR/database/); the server must not
// run on it meanwhile. The account is added to the configuration when it has none of that
// name, and its settings are set from the options every time: --leave leaves mail on the
// server; --filter switches filtering on with the filter string (empty passes everything),
// --filter-size sets the size limit, --delete-unwanted deletes filtered mail; routing by the
// recipients found is on with --route-option (default 0), unless --recipients gives the fixed
// recipients. --session-seconds sets the base of each run's deadline in place of the minutes a
// run has. After the runs (default 1) the inbound router delivers the pending queue, unless
// --no-route. Then it prints:
//     error N                     the account's Error
//     entry NAME ATTRIBUTE        each entry of the account's store
//     pending N                   the files left in the pending queue
//     seconds S                   the time the runs took (the routing not counted)
//
// Exit codes: 0 done, 1 the runs could not be made, 2 a bad command line.
#include "mail/mailservices.h"
#include "mail/pending.h"
#include "mail/pop3rec.h"
#include "platform/files.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/queuefile.h"
#include "tests/e2e/toolargs.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorlix;
using testtools::Number;
using testtools::RunTool;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage =
    "usage: vorlix-pop3-collect DIR --account USER@HOST[:PORT] --password TEXT [--leave]\n"
    "       [--filter TEXT] [--filter-size BYTES] [--delete-unwanted] [--recipient-option N]\n"
    "       [--route-option N] [--recipients A,B,...] [--runs N] [--no-route]\n"
    "       [--session-seconds N]\n";

struct TOptions {
    std::string dir;
    std::string account;
    std::string password;
    bool leave = false;
    std::optional<std::string> filter;
    std::optional<int> filterSize;
    bool deleteUnwanted = false;
    int recipientOption = 0;
    int routeOption = 0;
    std::optional<std::string> recipients;
    int runs = 1;
    bool route = true;
    int sessionSeconds = 0;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--account")
            options.account = value();
        else if (arg == "--password")
            options.password = value();
        else if (arg == "--leave")
            options.leave = true;
        else if (arg == "--filter")
            options.filter = value();
        else if (arg == "--filter-size")
            options.filterSize = Number(value(), "--filter-size");
        else if (arg == "--delete-unwanted")
            options.deleteUnwanted = true;
        else if (arg == "--recipient-option")
            options.recipientOption = Number(value(), "--recipient-option");
        else if (arg == "--route-option")
            options.routeOption = Number(value(), "--route-option");
        else if (arg == "--recipients")
            options.recipients = value();
        else if (arg == "--runs")
            options.runs = Number(value(), "--runs");
        else if (arg == "--no-route")
            options.route = false;
        else if (arg == "--session-seconds")
            options.sessionSeconds = Number(value(), "--session-seconds");
        else
            return false;
        return true;
    });
    if (options.dir.empty() || options.account.empty())
        throw TUsageError("DIR and --account are needed");
    return options;
}

std::shared_ptr<storage::TConfigPOP3> SetAccount(storage::TConfig& config,
                                                 const TOptions& options) {
    auto account = config.FindPOP3Account(options.account);
    if (!account) {
        account = std::make_shared<storage::TConfigPOP3>();
        account->m_Account = options.account;
        config.WithObjects([&account](storage::TConfigObjects& objects) {
            objects.m_POP3Accounts.push_back(account);
        });
    }
    {
        std::lock_guard guard(config.Lock());
        account->m_Active = true;
        account->m_Password = options.password;
        account->m_LeaveOnServer = options.leave;
        account->m_EnableFilter = options.filter.has_value();
        account->m_Filter = options.filter.value_or("");
        if (options.filterSize)
            account->m_FilterSize = *options.filterSize;
        account->m_DeleteUnwantedMail = options.deleteUnwanted;
        account->m_RecipientOption = options.recipientOption;
        account->m_Routing = !options.recipients.has_value();
        account->m_RouteOption = options.routeOption;
        account->m_Recipients.clear();
        if (options.recipients) {
            platform::TStringList list;
            storage::SplitAtChars(list, *options.recipients, storage::TCharSet(","));
            for (int i = 0; i < list.GetCount(); ++i)
                account->m_Recipients.push_back(list.Get(i));
        }
    }
    config.MarkChanged();
    return account;
}

int Collect(const TOptions& options) {
    const std::string root = options.dir + "/database";
    storage::TAFSDatabase database(root);
    storage::SetMessageDatabase(&database);
    storage::TConfigEnvironment environment;
    environment.m_AnnouncePassword = [](const std::string&, const std::string&) {};
    storage::TConfig config(root, std::move(environment));
    storage::InstallConfigMessageConfig(config);
    runtime::SetServerConfig(&config);
    mail::InstallMailServices();

    auto account = SetAccount(config, options);
    mail::SetPOP3SessionBaseForTest(std::chrono::seconds(options.sessionSeconds));
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < options.runs; ++run) {
        if (mail::StartPOP3Receiver(account) == 0)
            throw std::runtime_error("the collection run could not start");
        if (!runtime::WaitForSocketThreads(std::chrono::hours(1)))
            throw std::runtime_error("the collection run did not end within an hour");
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (options.route) {
        mail::TMailRouter router;
        while (router.RoutePendingFiles() > 0) {
        }
    }

    std::printf("error %d\n", static_cast<int>(account->m_Error));
    {
        storage::TAFSStoreGuard store =
            database.HoldVolumeDirectory(mail::POP3AccountStore(account->m_Account));
        if (store) {
            platform::TCriticalSectionGuard guard(store->StoreLock());
            for (int i = 0; i < store->GetEntryCount(); ++i)
                if (const storage::TAFSDirectoryEntry* entry = store->GetEntry(i))
                    std::printf("entry %s %d\n", entry->m_name.c_str(), entry->m_attribute);
        }
    }
    std::printf(
        "pending %zu\n",
        platform::FindFiles(platform::ToHostPath(root, storage::kPendingFolder), "*", 0).size());
    std::printf("seconds %.3f\n", seconds.count());

    const bool saved = config.Save();
    mail::UninstallMailServices();
    runtime::SetServerConfig(nullptr);
    storage::UninstallConfigMessageConfig();
    storage::SetMessageDatabase(nullptr);
    return saved ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-pop3-collect", kUsage,
                   [&] { return Collect(ParseArguments(argc, argv)); });
}
