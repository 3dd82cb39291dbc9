// mailcycle.cpp - vorlix-mail-cycle: runs the cycle's mail step (mail::CycleMailboxMaintenance:
// mailbox expiry and reports, the lists' address checks, the server reports) once on a database
// that vorlix-testdb prepared, as the running server's cycle does, with the server's own code
// (the server itself is not running: what the step sends waits in the pending queue for its
// start). Then it saves the configuration and prints every list member.
//
//   vorlix-mail-cycle DIR [--members-only]
//
// DIR is the folder that holds the database (as for vorlix-testdb). --members-only prints the
// members without running the step (to look at a database a server has stopped with). One line
// per member of each list: "LIST ADDRESS DELIVERY-ADDRESS".
//
// Exit codes: 0 done, 1 the step logged a failure (on standard error) or the configuration could
// not be saved, 2 a bad command line.
#include "mail/maintenance.h"
#include "mail/mlist.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "tests/e2e/mailside.h"
#include "tests/e2e/toolargs.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace vorlix;
using testtools::RunTool;
using testtools::TMailSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage = "usage: vorlix-mail-cycle DIR [--members-only]\n";

struct TOptions {
    std::string dir;
    bool membersOnly = false;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto&) {
        if (arg != "--members-only")
            return false;
        options.membersOnly = true;
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is missing");
    return options;
}

void PrintMembers(storage::TConfig& config) {
    for (const auto& mailslot : config.Mailslots()) {
        if (mailslot->ObjectType() == storage::TConfigMailslot::kMailingList) {
            mail::TListLock lock(*mailslot);
            for (const auto& entry : mailslot->m_Members)
                if (entry.m_Subscriber)
                    std::printf("%s %s %s\n", mailslot->m_Name.c_str(),
                                entry.m_Subscriber->m_Address.c_str(),
                                entry.m_Subscriber->m_ReplyTo.c_str());
        }
        config.ReleaseMailslot(mailslot);
    }
}

int Run(const TOptions& options) {
    const std::string dir = std::filesystem::absolute(options.dir).lexically_normal().string();
    TMailSide mail(runtime::DatabaseFolderOf(dir));
    storage::TConfig& config = mail.Config();
    int status = 0;
    if (!options.membersOnly) {
        const std::uint64_t logged = runtime::LogRingNextSequence();
        mail::CycleMailboxMaintenance();
        status = testtools::ReportLoggedExceptions("vorlix-mail-cycle", logged) ? 0 : 1;
        if (!config.Save())
            throw std::runtime_error("the configuration could not be saved");
    }
    PrintMembers(config);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-mail-cycle", kUsage, [&] { return Run(ParseArguments(argc, argv)); });
}
