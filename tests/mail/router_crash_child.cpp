// router_crash_child.cpp - the inbound router alone on a database, for the crash test: opens
// the database directory given as its argument as the server does, routes the pending queue
// until it is empty, and ends. The test kills it at random moments and starts it again.
#include "mail/mailservices.h"
#include "mail/pending.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/mailenv.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace vorlix;
    if (argc != 2) {
        std::fprintf(stderr, "usage: router_crash_child DATABASE\n");
        return 2;
    }
    try {
        storage::TAFSDatabase database(argv[1]);
        storage::SetMessageDatabase(&database);
        storage::TConfigEnvironment env;
        env.m_Build = "1";
        env.m_AnnouncePassword = [](const std::string&, const std::string&) {};
        storage::TConfig config(argv[1], std::move(env));
        storage::InstallConfigMessageConfig(config);
        runtime::SetServerConfig(&config);
        mail::InstallMailServices();
        {
            mail::TMailRouter router;
            while (router.RoutePendingFiles() > 0) {
            }
        }
        mail::UninstallMailServices();
        runtime::SetServerConfig(nullptr);
        storage::UninstallConfigMessageConfig();
        storage::SetMessageDatabase(nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "router_crash_child: %s\n", e.what());
        return 1;
    }
    return 0;
}
